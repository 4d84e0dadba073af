// Start of the page: the feature check, the interface texts, then the application (or the probe).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import { startEarly } from "./app/useAppRoot";
import { missingFeatures } from "./app/features";
import { UnsupportedWebViewScreen } from "./app/UnsupportedWebViewScreen";
import { setupI18n } from "./i18n";
import { Probe } from "./Probe";
import "./styles.css";

setupI18n();
const root = createRoot(document.getElementById("root")!);
const missing = missingFeatures();
if (missing.length > 0) {
  root.render(<UnsupportedWebViewScreen missing={missing} userAgent={navigator.userAgent} />);
} else if (new URLSearchParams(window.location.search).has("probe")) {
  root.render(<Probe />);
} else {
  startEarly();
  root.render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
