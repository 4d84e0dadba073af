import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { OutputPreview, previewWheel } from "../../src/canvas/OutputPreview";
import { setupI18n } from "../../src/i18n";

setupI18n();
afterEach(cleanup);

describe("output preview", () => {
  it("zooms about the point under the pointer, from 1× up to 8×, and back to the centre at 1×", () => {
    const z1 = previewWheel({ z: 1, x: 0, y: 0 }, -1, 100, 50);
    expect(z1.z).toBeCloseTo(1.15, 12);
    // the point 100 px right of the centre stays put: x = 100 − 100 × 1.15
    expect(z1.x).toBeCloseTo(-15, 9);
    expect(z1.y).toBeCloseTo(-7.5, 9);
    expect(previewWheel({ z: 7.5, x: 3, y: 4 }, -1, 0, 0).z).toBe(8);
    expect(previewWheel({ z: 1.1, x: 30, y: 40 }, 1, 0, 0)).toEqual({ z: 1, x: 0, y: 0 });
    expect(previewWheel({ z: 1, x: 0, y: 0 }, 1, 10, 10)).toEqual({ z: 1, x: 0, y: 0 });
  });

  it("tells each new zoom, resets on a double click and never lets the picture be dragged out", () => {
    const onZoom = vi.fn();
    render(<OutputPreview src="data:image/png;base64,AAAA" bg="#fff" onZoom={onZoom} />);
    const img = screen.getByAltText("output preview");
    expect(img.getAttribute("draggable")).toBe("false");
    const box = img.parentElement!;
    expect(box.title).toBe("scroll = zoom · drag = pan · double-click = reset");
    for (let i = 0; i < 20; i++) fireEvent.wheel(box, { deltaY: -100 });
    expect(onZoom.mock.calls.at(-1)).toEqual([8]);
    expect(img.style.transform).toContain("scale(8)");
    const calls = onZoom.mock.calls.length;
    fireEvent.wheel(box, { deltaY: -100 }); // already at 8: no new zoom to tell
    expect(onZoom.mock.calls.length).toBe(calls);
    fireEvent.doubleClick(box);
    expect(onZoom.mock.calls.at(-1)).toEqual([1]);
    expect(img.style.transform).toBe("translate(0px, 0px) scale(1)");
  });
});
