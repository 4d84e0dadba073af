// The export dialog's options, each kept in local storage when it changes: the colour conversion,
// the preview file, the cost report and the export folder (chosen in the folder dialog).
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { dialogs } from "../bridge";
import { store } from "./options";
import { readColorChoice, type ColorChoice } from "./requests";

function stored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function useExportOptions() {
  const { t } = useTranslation();
  const [colorConvert, setColorConvertState] = useState<ColorChoice>(() => readColorChoice(stored("colorConvert")));
  const [preview, setPreviewState] = useState(() => stored("exportPreview") !== "0");
  const [csv, setCsvState] = useState(() => stored("exportCsv") !== "0");
  const [exportDir, setExportDir] = useState(() => stored("exportDir") ?? "");

  const setColorConvert = (c: ColorChoice) => {
    setColorConvertState(c);
    store("colorConvert", c);
  };
  const setPreview = (v: boolean) => {
    setPreviewState(v);
    store("exportPreview", v ? "1" : "0");
  };
  const setCsv = (v: boolean) => {
    setCsvState(v);
    store("exportCsv", v ? "1" : "0");
  };
  const browse = async () => {
    const chosen = await dialogs.open({ directory: true, title: t("Choose export folder") }).catch(() => null);
    const folder = chosen?.[0];
    if (!folder) return;
    setExportDir(folder);
    store("exportDir", folder);
  };
  return { colorConvert, setColorConvert, preview, setPreview, csv, setCsv, exportDir, browse };
}
