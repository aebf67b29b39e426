// A note's HTML as the page shows it. The backend has already rebuilt it
// from an allow-list; the page cleans it once more with DOMPurify, keeping
// only plain HTML markup (no SVG or MathML), no scripts, frames, forms or
// styles, no event handlers or style attributes, and addresses only for
// http, https and mailto. Links open outside the page, without the opener or
// the referrer. The content security policy stays the last line behind both.
import DOMPurify from "dompurify";
import { strip_tags } from "./personal_data.js";

const forbidden_tags = [
  "script", "iframe", "object", "embed", "link", "style", "form", "input", "button", "frame", "frameset",
  "svg", "math", "template", "base", "meta", "noscript", "textarea", "select", "option", "audio", "video",
  "source", "track", "portal",
];
const forbidden_attributes = ["style", "srcset", "action", "formaction", "ping", "background", "xlink:href"];

const config = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: forbidden_tags,
  FORBID_ATTR: forbidden_attributes,
  ALLOWED_URI_REGEXP: /^(?:https?|mailto):/i,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
};

let purifier = null;

function get_purifier(win) {
  if (!win) return null;
  if (purifier?.window === win) return purifier.instance;
  const instance = DOMPurify(win);
  if (!instance.isSupported) return null;
  instance.addHook("afterSanitizeAttributes", (node) => {
    if (node.nodeName === "A" && node.hasAttribute("href")) {
      node.setAttribute("target", "_blank");
      node.setAttribute("rel", "noopener noreferrer");
    }
  });
  purifier = { window: win, instance };
  return instance;
}

function current_window() {
  return typeof window === "undefined" ? null : window;
}

function escape_text(value) {
  return value.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

// The cleaned HTML as text. Where the page cannot parse HTML nothing of the
// markup survives: the note's text is returned escaped.
export function sanitize_note_html(html, win = current_window()) {
  const source = html === null || html === undefined ? "" : String(html);
  if (source === "") return "";
  const instance = get_purifier(win);
  if (!instance) return escape_text(strip_tags(source));
  return instance.sanitize(source, config);
}

// The cleaned HTML as nodes of the page's document, for inserting without
// parsing it again.
export function sanitize_note_fragment(html, doc = current_window()?.document) {
  const win = doc?.defaultView ?? null;
  const instance = get_purifier(win);
  const source = html === null || html === undefined ? "" : String(html);
  if (!instance) {
    const fragment = doc.createDocumentFragment();
    fragment.append(doc.createTextNode(strip_tags(source)));
    return fragment;
  }
  return instance.sanitize(source, { ...config, RETURN_DOM_FRAGMENT: true });
}
