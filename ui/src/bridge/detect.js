// Which transport the page has. The desktop shell announces itself by its
// script message handler, present before any page script runs. The browser
// test server is asked over the page's own origin; anything else (an ordinary
// browser, a development server) is a preview without a backend.

const hello_path = "/__quarnel/hello";
export const token_header = "X-Quarnel-Token";
const hello_deadline_ms = 3000;

function has_shell_handler(win) {
  return typeof win?.webkit?.messageHandlers?.quarnel?.postMessage === "function";
}

// The per-run token of the test server when the page was opened with it.
export function page_token(win) {
  try {
    return new URL(win.location.href).searchParams.get("token");
  } catch {
    return null;
  }
}

export async function detect_transport(win, fetch_fn, deadline_ms = hello_deadline_ms) {
  if (has_shell_handler(win)) return "shell";
  const protocol = win?.location?.protocol;
  if ((protocol !== "http:" && protocol !== "https:") || typeof fetch_fn !== "function") return "none";

  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), deadline_ms);
  try {
    const token = page_token(win);
    const response = await fetch_fn(hello_path, {
      method: "GET",
      credentials: "same-origin",
      cache: "no-store",
      headers: token ? { [token_header]: token } : {},
      signal: controller.signal,
    });
    if (!response.ok) return "none";
    const body = await response.json();
    return body?.transport === "testserver" ? "testserver" : "none";
  } catch {
    return "none";
  } finally {
    clearTimeout(timer);
  }
}
