// A "?" marker with a tooltip, attached to the page body so that no panel clips it.
import { useRef, useState, type MouseEvent } from "react";
import { createPortal } from "react-dom";

/** Where the bubble goes for a marker at that rectangle: centred on x, below when near the top. */
export function bubblePlacement(rect: { top: number; bottom: number; left: number; width: number }): { x: number; y: number; below: boolean } {
  const x = Math.max(128, rect.left + rect.width / 2);
  const below = rect.top < 100;
  return { x, y: below ? rect.bottom + 8 : rect.top - 8, below };
}

export function HelpTip({ text }: { text: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [at, setAt] = useState<ReturnType<typeof bubblePlacement> | null>(null);
  const open = () => ref.current && setAt(bubblePlacement(ref.current.getBoundingClientRect()));
  const close = () => setAt(null);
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
        tabIndex={0}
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
