// Injected by the desktop shell into every page: a primary-button click on a
// web, mail or telephone link that targets a new window, or that is made with
// Control or Shift held, goes to the desktop's default handler instead of the
// window. Clicks the page handled itself, other buttons, and clicks with the
// Meta or Alt key are left alone.
(() => {
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event
      .composedPath()
      .find((node) => node instanceof Element && node.localName === "a" && node.hasAttribute("href"));
    if (!anchor) return;
    if (!(anchor.getAttribute("target") === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(anchor.getAttribute("href"), document.baseURI);
    } catch {
      return;
    }
    if (!schemes.has(url.protocol)) return;
    event.preventDefault();
    window.webkit.messageHandlers.quarnel.postMessage(
      JSON.stringify({ cmd: "plugin:opener|open_url", payload: { url: url.href } }),
    );
  });
})();
