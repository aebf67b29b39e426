// Helpers of the dashboard, apps and settings browser tests: the harness's
// simulator and server routes, and a stand-in for the shell's updater answers
// inside the page.
export { artifacts, server_calls, source_dir, start_devicesim } from "./harness.mjs";

// Answers the page's updater calls with `answer(cmd)` ({ok} or {err}, or a
// promise of one) and passes every other call to the server. Returns the
// list of updater calls the page made.
export async function stand_in_updater(page, answer) {
  const calls = [];
  await page.route("**/__quarnel/invoke", async (route) => {
    const body = JSON.parse(route.request().postData() ?? "{}");
    if (!String(body.cmd).startsWith("plugin:updater|")) return route.continue();
    calls.push(body.cmd);
    const reply = await answer(body.cmd);
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(reply) });
  });
  return calls;
}
