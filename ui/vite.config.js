// Builds the page as the desktop shell embeds it: "index.html", one script
// and one style sheet under "/assets/", nothing inline (the page's content
// security policy admits no inline script).
//
// The development server listens where the policy's connect-src expects it
// (the loopback host, port 1420). With QUARNEL_TESTSERVER_URL set to the
// test server's printed address, it forwards the bridge's calls there, so
// the page under development talks to the real backend.
import { defineConfig } from "vite";

function testserver_proxy() {
  const printed = process.env.QUARNEL_TESTSERVER_URL;
  if (!printed) return undefined;
  const url = new URL(printed.replace(/^URL\s+/, "").trim());
  const token = url.searchParams.get("token") ?? "";
  return {
    "/__quarnel": { target: url.origin, changeOrigin: true, headers: { "X-Quarnel-Token": token } },
  };
}

export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    // The gzip sizes of the report: a tenth of the build's time, read by nobody.
    reportCompressedSize: false,
    // The page is one script by design (above): the window reads it from the
    // asset table in memory, where a chunk's size costs no download and more
    // chunks would only add requests. Vite's 500 kB warning is for pages sent
    // over a network; this limit is there to notice a script that grows past
    // twice today's size (880 kB).
    chunkSizeWarningLimit: 1800,
  },
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
    proxy: testserver_proxy(),
  },
});
