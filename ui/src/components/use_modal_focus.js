// Keyboard focus of a modal dialog: while the dialog is open, the rest of the
// window is inert, the focus starts inside the dialog's panel and Tab cycles
// within it, Escape closes it (unless told not to), and when it closes the
// focus returns to where it was. The keys are heard on the document, not on
// the panel: a click beside the dialog leaves the focus on the page's body,
// and Escape and Tab must still reach the dialog on top.
import { useEffect, useRef } from "react";

const focusable_selector = [
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "a[href]",
  '[tabindex="0"]',
].join(",");

function focusable_elements(panel) {
  return [...panel.querySelectorAll(focusable_selector)].filter((element) => element.getClientRects().length > 0);
}

// The open panels, the last on top: only it answers the keys.
const open_panels = [];

// Returns the ref that the dialog's outermost panel element takes.
export function use_modal_focus(open, onClose, closeOnEscape = true) {
  const panel_ref = useRef(null);
  const on_close_ref = useRef(onClose);
  on_close_ref.current = onClose;

  useEffect(() => {
    const panel = panel_ref.current;
    if (!open || !panel) return undefined;

    const previously_focused = document.activeElement;
    const inert_before = [];
    for (const element of document.querySelectorAll(".app-main, .app-sidebar")) {
      if (element.contains(panel)) continue;
      inert_before.push([element, element.inert]);
      element.inert = true;
    }

    const first = focusable_elements(panel)[0];
    (first ?? panel).focus();
    open_panels.push(panel);

    function on_key_down(event) {
      if (open_panels[open_panels.length - 1] !== panel) return;
      if (event.key === "Escape") {
        if (!closeOnEscape) return;
        event.preventDefault();
        event.stopPropagation();
        on_close_ref.current?.();
        return;
      }
      if (event.key !== "Tab") return;
      const elements = focusable_elements(panel);
      if (elements.length === 0) {
        event.preventDefault();
        panel.focus();
        return;
      }
      const first_element = elements[0];
      const last_element = elements[elements.length - 1];
      const active = document.activeElement;
      if (!panel.contains(active)) {
        event.preventDefault();
        (event.shiftKey ? last_element : first_element).focus();
      } else if (event.shiftKey && (active === first_element || active === panel)) {
        event.preventDefault();
        last_element.focus();
      } else if (!event.shiftKey && active === last_element) {
        event.preventDefault();
        first_element.focus();
      }
    }

    document.addEventListener("keydown", on_key_down, true);
    return () => {
      document.removeEventListener("keydown", on_key_down, true);
      const index = open_panels.lastIndexOf(panel);
      if (index >= 0) open_panels.splice(index, 1);
      for (const [element, was_inert] of inert_before) element.inert = was_inert;
      if (previously_focused && document.contains(previously_focused)) previously_focused.focus?.();
    };
  }, [open, closeOnEscape]);

  return panel_ref;
}
