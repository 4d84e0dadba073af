import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { bubblePlacement } from "../../src/controls/HelpTip";
import { FocusTrapBox } from "../../src/controls/focusTrap";
import { LengthField, NumberField, ScaledNumberInput, scaledValue, typedNumber } from "../../src/controls/inputs";
import { laydownValue, portValue } from "../../src/app/SettingsDropdown";
import { missingFeatures } from "../../src/app/features";
import { unitsFor } from "../../src/job/units";

afterEach(cleanup);

describe("reading typed numbers", () => {
  it.each<[string, number | null]>([
    ["12,5", 1250], ["12.5x", 1250], [" 7", 700], ["0,295", 30], ["30", 3000], ["", null], ["-", null], ["-3", null], ["abc", null], ["1,2,3", 120],
  ])("scaled x100 %j -> %j", (text, want) => expect(scaledValue(text, 100)).toBe(want));
  // the whole text must be a number; a comma is the decimal sign, never a thousands separator
  it.each<[string, number | null]>([
    ["12,5", 12.5], ["12.5", 12.5], ["-0,5", -0.5], [",5", 0.5], ["12,", 12], ["1e3", 1000], [" 7 ", 7],
    ["", null], ["  ", null], ["-", null], ["12,5,3", null], ["1.234,5", null], ["12,5mm", null], ["abc", null], ["0x10", null], ["Infinity", null],
  ])("typed %j -> %j", (text, want) => expect(typedNumber(text)).toBe(want));
  it.each<[string, number | null]>([
    ["70000", 65535], ["8080.6", 8081], ["-5", 0], ["", null], ["8080", 8080], ["2.5", 3],
  ])("port %j -> %j", (text, want) => expect(portValue(text)).toBe(want));
  it.each<[string, number | null]>([
    ["2.75", 2.75], ["2,75", 2.75], ["0", 0], ["-1", null], ["", null], ["x", null],
  ])("laydown %j -> %j", (text, want) => expect(laydownValue(text)).toBe(want));
});

describe("ScaledNumberInput", () => {
  it("shows the value over the factor, commits every valid keystroke and shows the stored value once left", () => {
    const onValue = vi.fn();
    render(<ScaledNumberInput aria-label="markup" value={3000} factor={100} onValue={onValue} />);
    const input = screen.getByLabelText("markup") as HTMLInputElement;
    expect(input.value).toBe("30");
    fireEvent.focus(input);
    for (const text of ["1", "12", "12,", "12,5", "12,5a", "-"]) fireEvent.change(input, { target: { value: text } });
    expect(onValue.mock.calls.map((c) => c[0])).toEqual([100, 1200, 1200, 1250, 1250]);
    expect(input.value).toBe("-");
    fireEvent.blur(input);
    expect(input.value).toBe("30");
  });
});

describe("LengthField and NumberField", () => {
  function Harness({ units }: { units: string }) {
    const u = unitsFor(units);
    const [um, setUm] = useState(1125);
    return (
      <>
        <LengthField aria-label="width" label="Width" unitLabel={u.unitLabel} value={um} format={u.format} parseToUm={u.parseToUm} onValue={setUm} />
        <output data-testid="um">{um}</output>
      </>
    );
  }
  it.each([
    ["SI", "Width (mm)", "1.13", "12.5", 12_500, "12.50"],
    ["SI", "Width (mm)", "1.13", "12,5", 12_500, "12.50"],
    ["US", "Width (in)", "0.044", "0,5", 12_700, "0.500"],
    ["US", "Width (in)", "0.044", "22.047", 559_994, "22.047"],
  ])("%s: label, display and entry", (units, label, shown, typed, um, after) => {
    render(<Harness units={units} />);
    expect(screen.getByText(label)).toBeTruthy();
    const input = screen.getByLabelText("width") as HTMLInputElement;
    expect(input.value).toBe(shown);
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.blur(input);
    expect(screen.getByTestId("um").textContent).toBe(String(um));
    expect(input.value).toBe(after);
  });
  it("commits nothing for an empty field and a number unchanged on leaving", () => {
    const onCommit = vi.fn();
    render(<NumberField aria-label="n" value={3} step={1} onCommit={onCommit} />);
    const input = screen.getByLabelText("n");
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "" } });
    fireEvent.blur(input);
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "4.25" } });
    fireEvent.blur(input);
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "4,25" } });
    fireEvent.keyDown(input, { key: "ArrowUp" });
    fireEvent.blur(input);
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "4,2x" } });
    fireEvent.blur(input);
    expect(onCommit.mock.calls).toEqual([[4.25], [5.25]]);
  });
});

describe("focus trap", () => {
  function Dialog() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>open</button>
        {open && (
          <FocusTrapBox>
            <button>one</button>
            <button>two</button>
            <button onClick={() => setOpen(false)}>three</button>
          </FocusTrapBox>
        )}
      </>
    );
  }
  it("wraps Tab and Shift+Tab and gives the focus back to the opener", () => {
    render(<Dialog />);
    const opener = screen.getByText("open");
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement?.textContent).toBe("one");
    screen.getByText("three").focus();
    fireEvent.keyDown(window, { key: "Tab" });
    expect(document.activeElement?.textContent).toBe("one");
    fireEvent.keyDown(window, { key: "Tab", shiftKey: true });
    expect(document.activeElement?.textContent).toBe("three");
    fireEvent.click(screen.getByText("three"));
    expect(document.activeElement).toBe(opener);
  });
});

describe("help marker and feature check", () => {
  it.each([
    [{ top: 40, bottom: 55, left: 10, width: 15 }, { x: 128, y: 63, below: true }],
    [{ top: 300, bottom: 315, left: 500, width: 15 }, { x: 507.5, y: 292, below: false }],
  ])("places the bubble %#", (rect, want) => expect(bubblePlacement(rect)).toEqual(want));

  it("names the missing web-view features in order", () => {
    const w = { ...window, Promise: { allSettled: undefined }, String: { prototype: {} }, ResizeObserver: undefined, queueMicrotask: () => {}, BigInt: undefined };
    expect(missingFeatures(w as unknown as Window & typeof globalThis)).toEqual(["Promise.allSettled", "String.replaceAll", "ResizeObserver", "BigInt"]);
  });
});
