// Keyboard focus of a modal dialog: while the dialog is open, the rest of the
// window is inert, the focus starts inside the dialog's panel and Tab cycles
// within it, Escape closes it (unless told not to), and when it closes the
// focus returns to where it was.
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

    function on_key_down(event) {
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
      if (event.shiftKey && (active === first_element || active === panel)) {
        event.preventDefault();
        last_element.focus();
      } else if (!event.shiftKey && active === last_element) {
        event.preventDefault();
        first_element.focus();
      }
    }

    panel.addEventListener("keydown", on_key_down);
    return () => {
      panel.removeEventListener("keydown", on_key_down);
      for (const [element, was_inert] of inert_before) element.inert = was_inert;
      if (previously_focused && document.contains(previously_focused)) previously_focused.focus?.();
    };
  }, [open, closeOnEscape]);

  return panel_ref;
}
