import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { bubblePlacement } from "../../src/controls/HelpTip";
import { FocusTrapBox } from "../../src/controls/focusTrap";
import { LengthField, messagePlace, NumberField, ScaledNumberInput, type LengthBound } from "../../src/controls/inputs";
import { i18n, setupI18n } from "../../src/i18n";
import { missingFeatures } from "../../src/app/features";
import { useUnits } from "../../src/job/units";

setupI18n();
afterEach(cleanup);

describe("ScaledNumberInput", () => {
  it("shows the value over the factor and commits the whole text once, on leaving it, never a part of it", () => {
    const onValue = vi.fn();
    render(<ScaledNumberInput aria-label="markup" value={3000} factor={100} onValue={onValue} />);
    const input = screen.getByLabelText("markup") as HTMLInputElement;
    expect(input.value).toBe("30");
    fireEvent.focus(input);
    for (const text of ["1", "12", "12.", "12.5"]) fireEvent.change(input, { target: { value: text } });
    expect(onValue).not.toHaveBeenCalled();
    fireEvent.blur(input);
    expect(onValue.mock.calls).toEqual([[1250]]);
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "-" } });
    fireEvent.blur(input);
    expect(onValue.mock.calls).toEqual([[1250]]);
    // the refused text stays to be mended, with its reason
    expect(input.value).toBe("-");
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("“-”: Not a number");
  });

  it("in German reads 1.234,5 whole and refuses 1,2,3 rather than taking 1,2", async () => {
    await i18n.changeLanguage("de");
    try {
      const onValue = vi.fn();
      render(<ScaledNumberInput aria-label="fee" value={150} factor={100} onValue={onValue} />);
      const input = screen.getByLabelText("fee") as HTMLInputElement;
      expect(input.value).toBe("1,5");
      for (const text of ["1.234,5", "1,2,3", "-3"]) {
        fireEvent.focus(input);
        fireEvent.change(input, { target: { value: text } });
        fireEvent.keyDown(input, { key: "Enter" });
        fireEvent.blur(input);
      }
      expect(onValue.mock.calls).toEqual([[123_450]]);
    } finally {
      await i18n.changeLanguage("en");
    }
  });

  it("commits what is typed when the field goes away while edited", () => {
    const onValue = vi.fn();
    const { unmount } = render(<ScaledNumberInput aria-label="film" value={0} factor={100} onValue={onValue} />);
    const input = screen.getByLabelText("film");
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "2.5" } });
    unmount();
    expect(onValue.mock.calls).toEqual([[250]]);
  });
});

describe("LengthField and NumberField", () => {
  function Harness({ units, bound }: { units: string; bound?: LengthBound }) {
    const u = useUnits(units);
    const [um, setUm] = useState(1125);
    return (
      <>
        <LengthField aria-label="width" label="Width" unitLabel={u.unitLabel} value={um} format={u.format} parseToUm={u.parseToUm} onValue={setUm} bound={bound} />
        <output data-testid="um">{um}</output>
      </>
    );
  }
  const enter = (input: HTMLElement, text: string) => {
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: text } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.blur(input);
  };
  it.each([
    ["en", "SI", "Width (mm)", "1.13", "12.5", 12_500, "12.50"],
    ["de", "SI", "Width (mm)", "1,13", "12,5", 12_500, "12,50"],
    ["de", "SI", "Width (mm)", "1,13", "1.000", 1_000_000, "1000,00"],
    ["fr", "SI", "Width (mm)", "1,13", "1 000,5", 1_000_500, "1000,50"],
    ["en", "US", "Width (in)", "0.044", "0.5", 12_700, "0.500"],
    ["en", "US", "Width (in)", "0.044", "22.047", 559_994, "22.047"],
  ])("%s %s: label, display and entry", async (language, units, label, shown, typed, um, after) => {
    await i18n.changeLanguage(language);
    try {
      render(<Harness units={units} />);
      expect(screen.getByText(label)).toBeTruthy();
      const input = screen.getByLabelText("width") as HTMLInputElement;
      expect(input.value).toBe(shown);
      enter(input, typed);
      expect(screen.getByTestId("um").textContent).toBe(String(um));
      expect(input.value).toBe(after);
      expect(screen.queryByRole("alert", { hidden: true })).toBeNull();
    } finally {
      await i18n.changeLanguage("en");
    }
  });

  it.each<[string, LengthBound, string, string]>([
    ["a negative width", "positive", "-3", "“-3”: Must be above 0"],
    ["a width of 0", "positive", "0", "“0”: Must be above 0"],
    ["a width below a micrometre", "positive", "0.0001", "“0.0001”: Must be above 0"],
    ["a negative margin", "nonNegative", "-1", "“-1”: Must not be below 0"],
    ["a text", "any", "abc", "“abc”: Not a number"],
    ["a number with its unit", "any", "12.5 mm", "“12.5 mm”: Not a number"],
    ["two decimal points", "any", "1.2.3", "“1.2.3”: Unclear number, write it as 1,234.5"],
  ])("refuses %s with a message and keeps the length", (_, bound, typed, message) => {
    render(<Harness units="SI" bound={bound} />);
    const input = screen.getByLabelText("width") as HTMLInputElement;
    enter(input, typed);
    expect(screen.getByTestId("um").textContent).toBe("1125");
    expect(input.value).toBe(typed);
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe(message);
    expect(input.getAttribute("aria-invalid")).toBe("true");
    // the next entry that reads whole clears it
    enter(input, "2");
    expect(screen.getByTestId("um").textContent).toBe("2000");
    expect(screen.queryByRole("alert", { hidden: true })).toBeNull();
  });

  it("a refused text's reason goes once the text reads whole, with Escape, or when the value changes elsewhere", () => {
    function Outside() {
      const u = useUnits("SI");
      const [um, setUm] = useState(1125);
      return (
        <>
          <LengthField aria-label="width" label="Width" unitLabel={u.unitLabel} value={um} format={u.format} parseToUm={u.parseToUm} onValue={setUm} bound="positive" />
          <button onClick={() => setUm(3000)}>undo</button>
          <output data-testid="um">{um}</output>
        </>
      );
    }
    render(<Outside />);
    const input = screen.getByLabelText("width") as HTMLInputElement;
    const reason = () => screen.queryByRole("alert", { hidden: true })?.textContent ?? null;
    const leave = (text: string) => {
      fireEvent.focus(input);
      fireEvent.change(input, { target: { value: text } });
      fireEvent.blur(input);
    };
    leave("abc");
    expect(reason()).toBe("“abc”: Not a number");
    // mended: still refused, the reason follows the text; read whole, it goes before any commit
    fireEvent.focus(input);
    expect(input.value).toBe("abc");
    fireEvent.change(input, { target: { value: "0" } });
    expect(reason()).toBe("Must be above 0");
    fireEvent.change(input, { target: { value: "7" } });
    expect([reason(), input.getAttribute("aria-invalid")]).toEqual([null, null]);
    fireEvent.blur(input);
    expect(screen.getByTestId("um").textContent).toBe("7000");
    // Escape gives the field its value back
    leave("x");
    fireEvent.focus(input);
    fireEvent.keyDown(input, { key: "Escape" });
    expect([reason(), input.value]).toEqual([null, "7.00"]);
    // a value set elsewhere replaces a refused text left in the field
    leave("y");
    expect(reason()).toBe("“y”: Not a number");
    fireEvent.click(screen.getByText("undo"));
    expect([reason(), input.value]).toEqual([null, "3.00"]);
  });

  it("Enter commits and keeps the focus in the field; a refused Enter keeps the text to mend", () => {
    render(<Harness units="SI" />);
    const input = screen.getByLabelText("width") as HTMLInputElement;
    input.focus();
    fireEvent.change(input, { target: { value: "7" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(screen.getByTestId("um").textContent).toBe("7000");
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "7,5" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(input.value).toBe("7,5");
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("Unclear number, write it as 1,234.5");
    expect(screen.getByTestId("um").textContent).toBe("7000");
  });

  it("NumberField commits nothing for an empty field, steps with the arrows and keeps to its bounds", () => {
    const onCommit = vi.fn();
    render(<NumberField aria-label="n" value={3} step={1} rule={{ min: 1, max: 50 }} onCommit={onCommit} />);
    const input = screen.getByLabelText("n");
    for (const [text, key] of [["", null], ["4.25", null], ["4.25", "ArrowUp"], ["4.2x", null], ["0.5", null], ["51", null]] as const) {
      fireEvent.focus(input);
      fireEvent.change(input, { target: { value: text } });
      if (key) fireEvent.keyDown(input, { key });
      fireEvent.blur(input);
    }
    expect(onCommit.mock.calls).toEqual([[4.25], [5.25]]);
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("“51”: At most 50");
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

describe("focus back to the opener", () => {
  function Named() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>Save preset</button>
        {open && (
          <FocusTrapBox>
            <input aria-label="name" autoFocus />
            <button onClick={() => setOpen(false)}>Cancel</button>
          </FocusTrapBox>
        )}
      </>
    );
  }
  it("a dialog whose field takes the focus itself still gives it back to the button that opened it", () => {
    render(<Named />);
    const opener = screen.getByText("Save preset");
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByLabelText("name"));
    fireEvent.click(screen.getByText("Cancel"));
    expect(document.activeElement).toBe(opener);
  });
});

describe("the place of a field's message", () => {
  const view = { width: 1024, height: 700 };
  const field = { left: 20, top: 100, right: 250, bottom: 130 };
  const box = (left: number, top: number, w: number, h: number) => ({ left, top, right: left + w, bottom: top + h });
  type Box = ReturnType<typeof box>;
  it.each<[string, Box[], { left: number; top: number }, Box?]>([
    ["below, where nothing is", [], { left: 20, top: 133 }],
    ["right, when the next field lies below", [box(20, 140, 230, 30)], { left: 253, top: 105 }],
    ["left of a field at the window's right edge", [box(400, 140, 620, 30)], { left: 197, top: 105 }, { left: 400, top: 100, right: 1020, bottom: 130 }],
    ["above, when fields lie below and on both sides", [box(20, 140, 230, 30), box(0, 100, 18, 30), box(252, 100, 300, 30)], { left: 20, top: 77 }],
    ["where it covers least, when every place covers a field", [box(0, 0, 1024, 98), box(0, 132, 1024, 568), box(252, 100, 772, 30)], { left: 20, top: 133 }],
  ])("%s", (_, obstacles, want, at = field) => {
    expect(messagePlace(at, 200, 20, view, obstacles)).toEqual(want);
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
