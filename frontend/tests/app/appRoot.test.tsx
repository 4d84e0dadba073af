import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { AppRoot } from "../../src/app/AppRoot";
import { i18n, setupI18n } from "../../src/i18n";
import { installFakeBackend } from "./fakeBackend";

setupI18n();

beforeEach(async () => {
  await i18n.changeLanguage("en");
});
afterEach(() => {
  cleanup();
  delete window.webkit;
});

const tabNames = () => screen.getAllByRole("tab").map((t) => t.textContent);

describe("AppRoot", () => {
  it("first start: the terms alone, then the welcome, then the main screen; Start empty stores onboarded", async () => {
    const be = installFakeBackend();
    render(<AppRoot />);
    await screen.findByText("Terms and Conditions of Use (EULA)");
    expect(screen.queryAllByRole("tab")).toEqual([]);
    // the terms wait for the settings alone: no command of the main screen goes before them
    expect(be.calls[0].cmd).toBe("get_settings");
    expect(be.calls.map((c) => c.cmd).filter((c) => ["system_info", "list_hotfolders"].includes(c))).toEqual([]);
    fireEvent.click(screen.getByText("IT"));
    fireEvent.click(screen.getByText("Accetto"));
    await screen.findByText("Welcome to Tessaran");
    expect(be.calls.some((c) => c.cmd === "accept_eula")).toBe(true);
    fireEvent.click(screen.getByText("Start empty"));
    await waitFor(() => expect(be.settings).toMatchObject({ eulaAccepted: true, onboarded: true }));
    expect(screen.queryByText("Welcome to Tessaran")).toBeNull();
    expect(tabNames()).toEqual(["Job", "Hotfolders", "Stats", "System Logs"]);
  });

  it("accepted terms but not onboarded: the welcome again; a stored language without texts shows English", async () => {
    installFakeBackend({ eulaAccepted: true, language: "pt" });
    render(<AppRoot />);
    await screen.findByText("Welcome to Tessaran");
    expect(tabNames()).toEqual(["Job", "Hotfolders", "Stats", "System Logs"]);
  });

  it("Try with sample artwork closes the welcome at once and adds the samples to the job", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    render(<AppRoot />);
    fireEvent.click(await screen.findByText("🎨 Try with sample artwork"));
    expect(screen.queryByText("Welcome to Tessaran")).toBeNull();
    await screen.findByTitle("sample-star.png");
    expect(screen.getByTitle("sample-circle.png")).toBeTruthy();
    await waitFor(() => expect(be.settings.onboarded).toBe(true));
  });

  it("opens in the stored language and relabels the open panel when the language changes", async () => {
    const be = installFakeBackend({ eulaAccepted: true, onboarded: true, language: "it" });
    render(<AppRoot />);
    await waitFor(() => expect(tabNames()).toEqual(["Lavoro", "Hotfolder", "Statistiche", "Log di sistema"]));
    fireEvent.click(screen.getByText("Impostazioni"));
    fireEvent.change(screen.getByLabelText("Lingua"), { target: { value: "de" } });
    await waitFor(() => expect(tabNames()).toEqual(["Auftrag", "Hotfolder", "Statistiken", "Protokolle"]));
    expect(screen.getByLabelText("Sprache")).toBeTruthy();
    expect(be.settings.language).toBe("de");
  });

  it("saves every change as the whole record: markup 12.5 -> 1250, port 70000 refused, 65535 taken, telemetry sent back as received", async () => {
    const be = installFakeBackend({ eulaAccepted: true, onboarded: true, telemetryEnabled: true, apiPort: 8080 });
    render(<AppRoot />);
    await screen.findByText("DTF 58 cm roll");
    fireEvent.click(screen.getByText("Settings"));
    const markup = screen.getByLabelText("Markup %") as HTMLInputElement;
    expect(markup.value).toBe("30");
    fireEvent.focus(markup);
    fireEvent.change(markup, { target: { value: "12.5" } });
    fireEvent.blur(markup);
    const port = screen.getByLabelText("Port") as HTMLInputElement;
    fireEvent.focus(port);
    fireEvent.change(port, { target: { value: "" } });
    fireEvent.change(port, { target: { value: "70000" } });
    fireEvent.blur(port);
    // refused: kept in the field to be mended, with the reason
    expect(port.value).toBe("70000");
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("“70000”: At most 65,535");
    fireEvent.focus(port);
    fireEvent.change(port, { target: { value: "65535" } });
    fireEvent.blur(port);
    expect(port.value).toBe("65535");
    fireEvent.change(screen.getByLabelText("Shop name (quotes)"), { target: { value: " Stampa & Co " } });
    // the saves go one after the other, each once the one before has answered
    await waitFor(() => expect(be.saved()).toHaveLength(3));
    const last = be.saved().at(-1)!;
    expect(last).toMatchObject({ markupBp: 1250, apiPort: 65535, shopName: " Stampa & Co ", telemetryEnabled: true });
    expect(Object.keys(last)).toHaveLength(24);
    expect(be.saved().map((s) => s.apiPort)).toEqual([8080, 65535, 65535]);
  });

  it("a failed save reaches the toast and the in-page log with the rejection text", async () => {
    const be = installFakeBackend({ eulaAccepted: true, onboarded: true });
    be.fail.add("save_settings");
    render(<AppRoot />);
    await screen.findByText("DTF 58 cm roll");
    fireEvent.click(screen.getByText("Settings"));
    fireEvent.change(screen.getByLabelText("Measurement Unit"), { target: { value: "US" } });
    fireEvent.mouseDown(screen.getByText("System Logs"));
    fireEvent.click(screen.getByText("System Logs"));
    expect((await screen.findByRole("alert")).textContent).toBe("Settings not saved: disk full while writing settings.json");
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    const messages = [...document.querySelectorAll(".log-message")].map((m) => m.textContent);
    expect(messages).toEqual(["Tessaran v1.0.2 — linux  (x86_64), WebView 2.44", "Settings not saved: disk full while writing settings.json"]);
    cleanup();

    // without a web view's version (the page served to a browser) the line leaves the word out
    const browser = installFakeBackend({ eulaAccepted: true, onboarded: true });
    browser.handlers.system_info = () => ({ appVersion: "1.0.2", os: "linux", osVersion: "", arch: "x86_64", webview: "" });
    render(<AppRoot />);
    await screen.findByText("DTF 58 cm roll");
    fireEvent.click(screen.getByText("System Logs"));
    await waitFor(() => expect(document.querySelector(".log-message")?.textContent).toBe("Tessaran v1.0.2 — linux  (x86_64)"));
  });

  it("the settings' documentation button tells when the page cannot be opened, on any tab", async () => {
    const be = installFakeBackend({ eulaAccepted: true, onboarded: true });
    be.handlers.open_docs = () => {
      throw new Error("order-api.html is missing");
    };
    render(<AppRoot />);
    await screen.findByText("DTF 58 cm roll");
    fireEvent.mouseDown(screen.getByText("Stats"));
    fireEvent.click(screen.getByText("Stats"));
    fireEvent.click(screen.getByText("Settings"));
    fireEvent.click(screen.getByText("Order API documentation"));
    const toast = await screen.findByRole("alert");
    expect(toast.textContent).toBe("docs: order-api.html is missing");
    expect(toast.style.position).toBe("fixed");
    fireEvent.click(toast);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("? toggles the shortcuts except in a text field; boot failure stays in the console", async () => {
    installFakeBackend({ eulaAccepted: true, onboarded: true });
    render(<AppRoot />);
    await screen.findByText("DTF 58 cm roll");
    fireEvent.keyDown(window, { key: "?" });
    expect(screen.getByText("Keyboard shortcuts")).toBeTruthy();
    fireEvent.keyDown(window, { key: "?" });
    expect(screen.queryByText("This panel")).toBeNull();
    fireEvent.click(screen.getByText("Settings"));
    fireEvent.keyDown(screen.getByLabelText("Shop name (quotes)"), { key: "?" });
    expect(screen.queryByText("This panel")).toBeNull();
    act(() => void window.dispatchEvent(new Event("tq:show-shortcuts")));
    expect(screen.getByText("This panel")).toBeTruthy();
    cleanup();

    const be = installFakeBackend();
    be.fail.add("get_settings");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<AppRoot />);
    await waitFor(() => expect(error).toHaveBeenCalledWith("boot failed", expect.anything()));
    // the boot stops: no preset is taken (the one list_presets is the Hotfolders tab's own, made
    // once the main screen has loaded, which on a busy machine can come after the failure)
    const presetCalls = () => be.calls.filter((c) => c.cmd === "list_presets");
    await waitFor(() => expect(presetCalls().length).toBeGreaterThan(0));
    expect(presetCalls()).toHaveLength(1);
    expect(document.querySelector('[data-tab="job"]')).toBeNull();
    error.mockRestore();
  });
});
