// One job store for the whole page: JobProvider owns it, useJob reaches it.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import type { JobState } from "./reducer";
import { createJobStore, type JobDispatch, type JobStore } from "./store";

export type { JobDispatch } from "./store";

const JobContext = createContext<JobStore | null>(null);

/** `store`: the store to provide (a test's); without it the provider makes the page's own. */
export function JobProvider({ children, store }: { children: ReactNode; store?: JobStore }) {
  const [own] = useState(() => store ?? createJobStore());
  useEffect(() => installTestHook(own), [own]);
  return <JobContext.Provider value={own}>{children}</JobContext.Provider>;
}

declare global {
  interface Window {
    /** Set by a browser test's start script before the page loads: the page then shows its job store. */
    __tessaranTestHooks?: boolean;
    __tessaranJob?: { readonly state: JobState; dispatch: JobDispatch };
  }
}

/**
 * Lets a browser test read the job and dispatch actions (a fixed nest, say) without a nesting run.
 * Only a script already running in the page can switch it on, so it opens nothing new.
 */
function installTestHook(store: JobStore): void {
  if (typeof window === "undefined" || window.__tessaranTestHooks !== true) return;
  window.__tessaranJob = {
    get state() {
      return store.getState();
    },
    dispatch: store.dispatch,
  };
}

export interface JobView {
  /** The state this render shows. */
  state: JobState;
  dispatch: JobDispatch;
  /** The state as it is now, for callbacks and answers that arrive later. */
  getState: () => JobState;
}

export function useJob(): JobView {
  const store = useContext(JobContext);
  if (!store) throw new Error("useJob outside JobProvider");
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return useMemo(() => ({ state, dispatch: store.dispatch, getState: store.getState }), [state, store]);
}
