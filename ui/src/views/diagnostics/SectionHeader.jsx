// The heading of a panel of the device status tab: its title and line, and
// its buttons on the right.
export function SectionHeader({ texts, children }) {
  return (
    <div className="diagnostics-section-header">
      <div>
        <h3>{texts.title}</h3>
        <p>{texts.subtitle}</p>
      </div>
      <div className="diagnostics-section-actions">{children}</div>
    </div>
  );
}
