// The page's one toast: a line at the bottom of the work area (of the window while another tab
// shows) for five seconds, green for news and red for a failure; a new one replaces the shown one
// and restarts the time, a click hides it. A failed command the operator caused goes through
// `useFailure`: a line of the in-page log and this toast, so it never shows in System Logs alone.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText } from "../bridge";
import { useJob } from "../job/JobContext";

export const TOAST_MS = 5000;

export type ToastLevel = "info" | "error";
export interface Toast {
  level: ToastLevel;
  text: string;
}
export type ShowToast = (level: ToastLevel, text: string) => void;

const ShowToastContext = createContext<ShowToast>(() => undefined);
const ToastContext = createContext<{ toast: Toast | null; hide: () => void; inWorkArea: boolean }>({ toast: null, hide: () => undefined, inWorkArea: true });

/** Holds the toast for the components below it; `inWorkArea`: the Job tab shows, so it is drawn there. */
export function NoticeProvider({ children, inWorkArea }: { children: ReactNode; inWorkArea: boolean }) {
  const [toast, setToast] = useState<Toast | null>(null);
  const timer = useRef<number | undefined>(undefined);
  const show = useCallback<ShowToast>((level, text) => {
    window.clearTimeout(timer.current);
    setToast({ level, text });
    timer.current = window.setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  const hide = useCallback(() => {
    window.clearTimeout(timer.current);
    setToast(null);
  }, []);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const shown = useMemo(() => ({ toast, hide, inWorkArea }), [toast, hide, inWorkArea]);
  return (
    <ShowToastContext.Provider value={show}>
      <ToastContext.Provider value={shown}>{children}</ToastContext.Provider>
    </ShowToastContext.Provider>
  );
}

export function useShowToast(): ShowToast {
  return useContext(ShowToastContext);
}

/** The toast as drawn in the work area, or with `page` over the window while another tab shows. */
export function ToastLine({ page = false }: { page?: boolean }) {
  const { toast, hide, inWorkArea } = useContext(ToastContext);
  if (!toast || page === inWorkArea) return null;
  return (
    <div
      className="toast"
      role={toast.level === "error" ? "alert" : "status"}
      title={toast.text}
      style={{ background: toast.level === "info" ? "#2e7d32" : "#8b2f2f", ...(page ? { position: "fixed", zIndex: 9000 } : null) }}
      onClick={hide}
    >
      {toast.text}
    </div>
  );
}

/** A failed command the operator caused: `prefix` + the rejection text, in the log and the toast. */
export type ReportFailure = (prefix: string, e: unknown) => void;

/** `useFailure` for a component that writes its log lines through a `log` of its own. */
export function useFailureLoggedBy(log: (level: "error", message: string) => void): ReportFailure {
  const show = useShowToast();
  return useCallback(
    (prefix, e) => {
      const text = `${prefix}${errorText(e)}`;
      log("error", text);
      show("error", text);
    },
    [log, show],
  );
}

/** An action done at the operator's word: its info line in the log (through `log`) and the toast. */
export function useDoneLoggedBy(log: (level: "info", message: string) => void): (text: string) => void {
  const show = useShowToast();
  return useCallback(
    (text: string) => {
      log("info", text);
      show("info", text);
    },
    [log, show],
  );
}

export function useFailure(): ReportFailure {
  const { dispatch } = useJob();
  const log = useCallback((level: "error", message: string) => dispatch({ type: "log", level, message }), [dispatch]);
  return useFailureLoggedBy(log);
}
