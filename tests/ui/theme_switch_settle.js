// Evaluated in the page, by the browser test and by the real window's test:
// clicks the theme button named `button_name` and follows the frames until
// the new theme has settled (the attribute set and no transition left
// running). Answers the timings in milliseconds from the click, as JSON.
async (button_name) => {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  const button = [...document.querySelectorAll("button")].find(
    (b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === button_name,
  );
  if (!button) return JSON.stringify({ error: `no button named ${button_name}` });
  await frame();
  await frame();
  const before = document.documentElement.getAttribute("data-theme");
  const started = performance.now();
  button.click();
  const handler = performance.now() - started;
  let applied = null;
  let frames = 0;
  let longest = 0;
  let last = started;
  let transitions = 0;
  for (;;) {
    const now = await frame();
    frames += 1;
    longest = Math.max(longest, now - last);
    last = now;
    if (applied === null && document.documentElement.getAttribute("data-theme") !== before) applied = now - started;
    const running = document.getAnimations().filter((animation) => animation instanceof CSSTransition && animation.playState !== "finished");
    transitions = Math.max(transitions, running.length);
    if (applied !== null && running.length === 0) break;
    if (now - started > 15000) break;
  }
  // The frame after the last change is the one that shows it.
  const shown = (await frame()) - started;
  return JSON.stringify({
    theme: document.documentElement.getAttribute("data-theme"),
    handlerMs: Math.round(handler),
    appliedMs: Math.round(applied ?? -1),
    settledMs: Math.round(shown),
    frames,
    longestFrameMs: Math.round(longest),
    transitions,
    elements: document.getElementsByTagName("*").length,
  });
}
