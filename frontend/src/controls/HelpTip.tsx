// A "?" marker with a tooltip, attached to the page body so that no panel clips it. A marker
// beside a control is no stop of the Tab order (the controls come first): the control it explains
// is described by its text, and F1 on that control opens the bubble. A marker with no control
// of its own beside it (a heading's) stays a stop.
import { useEffect, useId, useRef, useState, type MouseEvent } from "react";
import { createPortal } from "react-dom";

/** Where the bubble goes for a marker at that rectangle: centred on x, below when near the top. */
export function bubblePlacement(rect: { top: number; bottom: number; left: number; width: number }): { x: number; y: number; below: boolean } {
  const x = Math.max(128, rect.left + rect.width / 2);
  const below = rect.top < 100;
  return { x, y: below ? rect.bottom + 8 : rect.top - 8, below };
}

/** At most this many controls beside a marker are the ones it explains; more are a whole panel. */
const OWN_CONTROLS = 3;

/** The controls a marker explains: those of its nearest box (up to two levels up) that holds a few. */
export function explainedControls(marker: HTMLElement): HTMLElement[] {
  let box = marker.parentElement;
  for (let level = 0; box && level < 3; level++, box = box.parentElement) {
    const controls = [...box.querySelectorAll<HTMLElement>("input, select, textarea, button")].filter((c) => c !== marker);
    if (controls.length > OWN_CONTROLS) return [];
    if (controls.length > 0) return controls;
  }
  return [];
}

export function HelpTip({ text }: { text: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const textId = useId();
  const [at, setAt] = useState<ReturnType<typeof bubblePlacement> | null>(null);
  const [explains, setExplains] = useState(false);
  const open = () => ref.current && setAt(bubblePlacement(ref.current.getBoundingClientRect()));
  const close = () => setAt(null);
  useEffect(() => {
    const marker = ref.current;
    if (!marker) return;
    const controls = explainedControls(marker);
    setExplains(controls.length > 0);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "F1") {
        e.preventDefault();
        open();
      } else if (e.key === "Escape") close();
    };
    for (const c of controls) {
      c.setAttribute("aria-describedby", [c.getAttribute("aria-describedby"), textId].filter(Boolean).join(" "));
      c.addEventListener("keydown", onKey);
      c.addEventListener("blur", close);
    }
    return () => {
      for (const c of controls) {
        const rest = (c.getAttribute("aria-describedby") ?? "").split(" ").filter((x) => x !== "" && x !== textId);
        if (rest.length > 0) c.setAttribute("aria-describedby", rest.join(" "));
        else c.removeAttribute("aria-describedby");
        c.removeEventListener("keydown", onKey);
        c.removeEventListener("blur", close);
      }
    };
  }, [textId]);
  const swallow = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
  };
  return (
    <>
      <span
        ref={ref}
        className="help-tip"
        role="button"
        tabIndex={explains ? -1 : 0}
        aria-label={text}
        onMouseEnter={open}
        onMouseLeave={close}
        onFocus={open}
        onBlur={close}
        onClick={swallow}
        onMouseDown={(e) => e.stopPropagation()}
      >
        ?
      </span>
      <span id={textId} hidden>{text}</span>
      {at &&
        createPortal(
          <div
            className="help-pop"
            role="tooltip"
            style={{ left: at.x, top: at.y, transform: at.below ? "translateX(-50%)" : "translate(-50%, -100%)" }}
          >
            {text}
          </div>,
          document.body,
        )}
    </>
  );
}
