// One job store for the whole main screen: JobProvider owns it, useJob reaches it.
import { createContext, useCallback, useContext, useEffect, useMemo, useReducer, type ReactNode } from "react";
import { initialJobState, jobReducer, type JobAction, type JobState } from "./reducer";

export type JobDispatch = (action: JobAction) => void;

interface JobStore {
  state: JobState;
  dispatch: JobDispatch;
}

const JobContext = createContext<JobStore | null>(null);

export function JobProvider({ children }: { children: ReactNode }) {
  const [state, rawDispatch] = useReducer(jobReducer, initialJobState);
  // A log line is stamped when it is dispatched, so the reducer itself stays pure.
  const dispatch = useCallback<JobDispatch>(
    (action) => rawDispatch(action.type === "log" && !action.timestamp ? { ...action, timestamp: new Date().toLocaleTimeString() } : action),
    [],
  );
  const store = useMemo(() => ({ state, dispatch }), [state, dispatch]);
  useTestHook(store);
  return <JobContext.Provider value={store}>{children}</JobContext.Provider>;
}

declare global {
  interface Window {
    /** Set by a browser test's start script before the page loads: the page then shows its job store. */
    __tessaranTestHooks?: boolean;
    __tessaranJob?: JobStore;
  }
}

/**
 * Lets a browser test read the job and dispatch actions (a fixed nest, say) without a nesting run.
 * Only a script already running in the page can switch it on, so it opens nothing new.
 */
function useTestHook(store: JobStore): void {
  useEffect(() => {
    if (typeof window !== "undefined" && window.__tessaranTestHooks === true) window.__tessaranJob = store;
  }, [store]);
}

export function useJob(): JobStore {
  const store = useContext(JobContext);
  if (!store) throw new Error("useJob outside JobProvider");
  return store;
}
