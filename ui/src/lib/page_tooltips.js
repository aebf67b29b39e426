// The window's tooltips, drawn by the page from the elements' `title`
// attributes. The application's web view would show them as GTK tooltips,
// which stay over a dialog opened under them and run past the window's edge;
// the shell turns those off and the page shows one box instead: inside the
// viewport, gone at a click, a key, a wheel or when the pointer leaves.
const delay_ms = 600;
const edge = 6;

// Where the box goes for a pointer at (x, y): below and right of it, moved
// back inside the viewport, above the pointer where below does not fit.
export function tooltip_place(x, y, width, height, viewport_width, viewport_height) {
  const left = Math.max(edge, Math.min(x + 12, viewport_width - width - edge));
  let top = y + 20;
  if (top + height > viewport_height - edge) top = Math.max(edge, y - height - 10);
  return { left, top };
}

export function install_page_tooltips(doc) {
  const box = doc.createElement("div");
  box.className = "page-tooltip";
  box.setAttribute("role", "tooltip");
  box.hidden = true;
  doc.body.append(box);
  let owner = null;
  let timer = null;
  let pointer = { x: 0, y: 0 };

  const hide = () => {
    clearTimeout(timer);
    timer = null;
    owner = null;
    box.hidden = true;
  };
  const show = () => {
    const text = owner?.isConnected ? owner.getAttribute("title") : "";
    if (!text) return hide();
    box.textContent = text;
    box.hidden = false;
    const root = doc.documentElement;
    const { left, top } = tooltip_place(pointer.x, pointer.y, box.offsetWidth, box.offsetHeight, root.clientWidth, root.clientHeight);
    box.style.left = `${left}px`;
    box.style.top = `${top}px`;
  };

  doc.addEventListener("mouseover", (event) => {
    const target = event.target instanceof Element ? event.target.closest("[title]") : null;
    if (target === owner) return;
    hide();
    if (!target || !target.getAttribute("title")) return;
    owner = target;
    pointer = { x: event.clientX, y: event.clientY };
    timer = setTimeout(show, delay_ms);
  });
  doc.addEventListener("mousemove", (event) => {
    if (owner && box.hidden) pointer = { x: event.clientX, y: event.clientY };
  });
  doc.addEventListener("mouseout", (event) => {
    if (owner && !(event.relatedTarget instanceof Node && owner.contains(event.relatedTarget))) hide();
  });
  for (const name of ["mousedown", "keydown", "wheel", "blur"]) doc.defaultView?.addEventListener(name, hide, { capture: true, passive: true });
  return { hide, box };
}
