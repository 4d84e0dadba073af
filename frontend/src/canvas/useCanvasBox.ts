// The size of the canvas's box and the device pixel ratio, followed as they change (the box by a
// ResizeObserver, the ratio by a media query of the current one).
import { useEffect, useState, type RefObject } from "react";

export interface BoxSize {
  w: number;
  h: number;
}

export function useCanvasBox(boxRef: RefObject<HTMLDivElement | null>): { size: BoxSize | null; dpr: number } {
  const [size, setSize] = useState<BoxSize | null>(null);
  const [dpr, setDpr] = useState(() => (typeof window !== "undefined" && window.devicePixelRatio) || 1);

  useEffect(() => {
    const box = boxRef.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(([entry]) => {
      const { width, height } = entry.contentRect;
      setSize((old) => (old && old.w === width && old.h === height ? old : { w: width, h: height }));
      setDpr(window.devicePixelRatio || 1);
    });
    ro.observe(box);
    return () => ro.disconnect();
  }, [boxRef]);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const mq = window.matchMedia(`(resolution: ${dpr}dppx)`);
    const onChange = () => setDpr(window.devicePixelRatio || 1);
    mq.addEventListener?.("change", onChange);
    return () => mq.removeEventListener?.("change", onChange);
  }, [dpr]);

  return { size, dpr };
}
