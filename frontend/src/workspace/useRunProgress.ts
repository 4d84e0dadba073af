// The one export or batch export the page runs at a time, and its progress from the back end's
// events.
import { useEffect, useRef, useState } from "react";
import { listen } from "../bridge";
import type { Progress } from "./useEnhance";

/** The progress of the export or batch export this page runs, from the back end's events. */
export function useRunProgress() {
  const [exporting, setExporting] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const running = useRef(false);
  // Progress events replace the progress while a run is going; one arriving after its run has
  // ended (or from an export this page did not start) would leave a bar that never clears.
  useEffect(() => {
    const offExport = listen<Progress>("export-progress", (p) => {
      if (running.current && p && typeof p.done === "number") setProgress({ done: p.done, total: p.total });
    });
    const offBatch = listen<[number, number]>("batch-progress", (p) => {
      if (running.current && Array.isArray(p)) setProgress({ done: p[0], total: p[1] });
    });
    return () => {
      offExport();
      offBatch();
    };
  }, []);
  /** Runs `work` as the page's one run, `total` its first count; false when another runs. */
  const exclusive = async (total: number, work: () => Promise<void>): Promise<boolean> => {
    if (running.current) return false;
    running.current = true;
    setExporting(true);
    setProgress({ done: 0, total });
    try {
      await work();
    } finally {
      running.current = false;
      setExporting(false);
      setProgress(null);
    }
    return true;
  };
  return { exporting, progress, busy: () => running.current, exclusive };
}
