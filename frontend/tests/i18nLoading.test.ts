import { describe, expect, it } from "vitest";
import { i18n, setupI18n, switchLanguage } from "../src/i18n";

setupI18n();

describe("a language's texts, fetched when it is first shown", () => {
  it("only English is there at the start; of quick successive choices the last holds though an earlier one's file comes later", async () => {
    expect(i18n.hasResourceBundle("it", "translation")).toBe(false);
    const first = switchLanguage("it"); // its file is still to come
    const second = switchLanguage("en");
    await Promise.all([first, second]);
    expect(i18n.language).toBe("en");
    expect(i18n.t("Close")).toBe("Close");
    expect(i18n.hasResourceBundle("it", "translation")).toBe(true);
    await switchLanguage("it");
    expect(i18n.t("Close")).toBe("Chiudi");
    await switchLanguage("pt"); // no table: English
    expect(i18n.t("Close")).toBe("Close");
  });
});
