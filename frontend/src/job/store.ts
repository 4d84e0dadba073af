// The page's job store: the reducer's state held outside the components, so that every action is
// applied at once, in the order dispatched, and every caller reads the job as it is now
// (`getState`), not as the last render showed it. The options and choices the page keeps are
// written to local storage as they change.
import { exportChoicesFrom, keepChanged, keptEntries, optionsFrom, storedEntry } from "./options";
import { initialJobState, jobReducer, type JobAction, type JobState } from "./reducer";

export type JobDispatch = (action: JobAction) => void;

export interface JobStore {
  getState: () => JobState;
  dispatch: JobDispatch;
  /** Calls `listener` after every action that changed the state, until the returned function runs. */
  subscribe: (listener: () => void) => () => void;
}

/** The state a page starts with: an empty job, with the options and choices local storage keeps. */
export function startingState(): JobState {
  return { ...initialJobState, options: optionsFrom(storedEntry), exportChoices: exportChoicesFrom(storedEntry) };
}

export function createJobStore(initial: JobState = startingState()): JobStore {
  let state = initial;
  const listeners = new Set<() => void>();
  const dispatch: JobDispatch = (action) => {
    // a log line is stamped when it is dispatched, so the reducer itself stays pure
    const a = action.type === "log" && !action.timestamp ? { ...action, timestamp: new Date().toLocaleTimeString() } : action;
    const before = state;
    state = jobReducer(before, a);
    if (state === before) return;
    if (state.options !== before.options || state.exportChoices !== before.exportChoices) {
      keepChanged(keptEntries(before.options, before.exportChoices), keptEntries(state.options, state.exportChoices));
    }
    for (const l of [...listeners]) l();
  };
  return {
    getState: () => state,
    dispatch,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
