// The import roads as the workspace mounts them: the flows object for the page's life, the
// order-API and drag-and-drop listeners from mounting to unmounting, the queue of files that wait
// for a physical size, the drop overlay, the progress of the imports under way and the list of
// the files that failed.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { dialogs, listen, onFileDrop, shownPath, uploadFile } from "../bridge";
import { lazyModule } from "../controls/lazy";
import { PhysicalSizeDialog, type NeedsDpiFile } from "./PhysicalSizeDialog";
import { useJob } from "../job/JobContext";
import type { Units } from "../job/units";
import { ImportFlows, type ImportProgress } from "./importFlows";
import { ImportFailures } from "./ImportNotices";

/** The PDF page module, fetched on its first use; the hot-folder renderer shares it. */
export const loadPdfModule = lazyModule(() => import("./pdfImport"));

export interface ImportRoads {
  flows: ImportFlows;
  /** The drop overlay while files are dragged over the window; null otherwise. */
  overlay: ReactNode;
  /** The physical-size dialog of the first file waiting for one; null otherwise. */
  dialog: ReactNode;
  /** The files that failed, until the operator closes their list; null when there are none. */
  failures: ReactNode;
  /** How far the imports under way are; null when none runs. */
  progress: ImportProgress | null;
}

export function useImportFlows(units: Units): ImportRoads {
  const { t } = useTranslation();
  const { dispatch, getState } = useJob();
  const [queue, setQueue] = useState<NeedsDpiFile[]>([]);
  const [dragging, setDragging] = useState(false);
  const tRef = useRef(t);
  tRef.current = t;
  const [failed, setFailed] = useState<string[]>([]);
  const flowsRef = useRef<ImportFlows | null>(null);
  if (!flowsRef.current) {
    flowsRef.current = new ImportFlows({
      dispatch,
      log: (level, message) => dispatch({ type: "log", level, message }),
      failedText: () => tRef.current("Import failed"),
      // a failed import is the operator's to see: each file in the log, and in the list on screen
      notify: (lines) => setFailed((shown) => [...shown, ...lines]),
      pdfModule: loadPdfModule,
      onNeedsDpi: (files) => setQueue((q) => [...q, ...files]),
      openDialog: (options, watch) => dialogs.open(options, watch),
      upload: uploadFile,
      shownPath,
      currentEpoch: () => getState().epoch,
    });
  }
  const flows = flowsRef.current;
  const progress = useSyncExternalStore(
    (l) => flows.subscribe(l),
    () => flows.progress(),
  );

  useEffect(() => {
    const offOrder = listen("api-order", (payload) => void flows.apiOrder(payload));
    const offDrop = onFileDrop((ev) => {
      if (ev.type === "drop") {
        setDragging(false);
        void flows.importDropped(Array.isArray(ev.paths) ? ev.paths : [], ev.files ?? []);
      } else setDragging(ev.type !== "leave");
    });
    return () => {
      offOrder();
      offDrop();
    };
  }, [flows]);

  const head = queue[0];
  const next = () => setQueue((q) => q.slice(1));
  return {
    flows,
    overlay: dragging ? (
      <div className="drop-overlay" aria-hidden="true">
        <span>{`⤓ ${t("Drop files to import")}`}</span>
      </div>
    ) : null,
    dialog: head ? (
      <PhysicalSizeDialog
        key={head.path}
        file={head}
        units={units}
        onResolve={(fallback) => {
          next();
          void flows.importPaths([head.path], fallback);
        }}
        onSkip={next}
      />
    ) : null,
    failures: failed.length > 0 ? <ImportFailures failures={failed} onClose={() => setFailed([])} /> : null,
    progress,
  };
}
