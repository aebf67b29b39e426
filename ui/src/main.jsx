// Start-up: the theme goes on the document before anything is drawn, the
// bridge finds its transport, then the component tree mounts.
import { createRoot } from "react-dom/client";
import { init_bridge } from "./bridge/index.js";
import { AppShell } from "./components/AppShell.jsx";
import { ErrorBoundary } from "./components/ErrorBoundary.jsx";
import { LanguageProvider } from "./components/LanguageProvider.jsx";
import { install_page_tooltips } from "./lib/page_tooltips.js";
import { browser_storage } from "./lib/preferences.js";
import { apply_theme, initial_theme } from "./lib/theme.js";
import "./styles/index.css";

apply_theme(document, initial_theme(browser_storage(), window));

init_bridge(window).finally(() => {
  install_page_tooltips(document);
  createRoot(document.getElementById("root")).render(
    <ErrorBoundary>
      <LanguageProvider>
        <AppShell />
      </LanguageProvider>
    </ErrorBoundary>,
  );
});
