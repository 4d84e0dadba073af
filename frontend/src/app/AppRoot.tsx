// The outermost component: the page's job store around everything, then the terms on first use or
// the main screen, and the dialog that names a preset to save. What it does is useAppRoot's.
import { lazy, Suspense } from "react";
import { JobProvider } from "../job/JobContext";
import { PresetNameDialog } from "../workspace/PresetNameDialog";
import { EulaDialog } from "./EulaDialog";
import { loadMainScreen, useAppRoot } from "./useAppRoot";

const MainScreen = lazy(() => loadMainScreen().then((m) => ({ default: m.MainScreen })));

function Root() {
  const r = useAppRoot();
  if (!r.settled) return <div className="app-container" />;
  if (r.termsVisible) {
    return (
      <div className="app-container">
        <EulaDialog onAccept={r.acceptTerms} />
      </div>
    );
  }
  return (
    <div className="app-container">
      <Suspense>
        <MainScreen {...r.screen} />
      </Suspense>
      {r.naming && r.preset && <PresetNameDialog initial={r.preset.name} onSave={r.savePresetAs} onClose={r.closeNaming} />}
    </div>
  );
}

export function AppRoot() {
  return (
    <JobProvider>
      <Root />
    </JobProvider>
  );
}
