// Lists the tests of browser-test files for CMake, one line each:
// "INDEX ENTRY", INDEX being the file's place among the arguments and ENTRY
// the test's entry name (suite.mjs). A file whose tests do not come through
// suite.mjs gives "INDEX *", one that cannot be loaded "INDEX !" and its
// error on stderr: such a file is run whole.
//
// Usage: node list_tests.mjs FILE...
import path from "node:path";
import { pathToFileURL } from "node:url";

process.env.QUARNEL_UI_COLLECT = "1";
const { collect, entries } = await import("./suite.mjs");

const lines = [];
for (const [index, file] of process.argv.slice(2).entries()) {
  try {
    const root = await collect(() => import(pathToFileURL(path.resolve(file)).href));
    const listed = entries(root);
    if (listed.length === 0) lines.push(`${index} *`);
    for (const { slug } of listed) lines.push(`${index} ${slug}`);
  } catch (error) {
    console.error(`${file}: ${error.stack ?? error}`);
    lines.push(`${index} !`);
  }
}
process.stdout.write(lines.map((line) => `${line}\n`).join(""));
