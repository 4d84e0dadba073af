// The export dialog and the name asked after it: whether they are open, whether Ghostscript and
// the upscaler are there (asked as the dialog opens), and the dialog's choices, which the job
// store holds and keeps (the colour conversion, the preview file, the cost report, the folder).
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { dialogs } from "../bridge";
import { commands } from "../generated/commands";
import type { JobDispatch } from "../job/JobContext";
import type { ColorChoice, ExportChoices } from "../job/options";

export type Availability = "yes" | "no" | "unknown";

/** The name dialog's request: where, the proposed name, and the conversion the export will send. */
export interface NameRequest {
  folder: string;
  name: string;
  colorConvert: ColorChoice;
}

export function useExportDialog(choices: ExportChoices, dispatch: JobDispatch) {
  const { t } = useTranslation();
  const [gs, setGs] = useState<Availability>("unknown");
  const gsKnown = useRef<Availability>("unknown");
  const [upscaler, setUpscaler] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [nameRequest, setNameRequest] = useState<NameRequest | null>(null);

  const choose = (c: Partial<ExportChoices>) => dispatch({ type: "setExportChoices", choices: c });

  const openDialog = () => {
    setDialogOpen(true);
    if (gsKnown.current === "unknown") {
      commands.gsAvailable().then(
        (v) => {
          gsKnown.current = v === true ? "yes" : "no";
          setGs(gsKnown.current);
        },
        () => {
          gsKnown.current = "no";
          setGs("no");
        },
      );
    }
    commands.aiStatus().then(
      (s) => setUpscaler(Boolean(s?.upscale)),
      () => setUpscaler(false),
    );
  };

  const browse = async () => {
    const chosen = await dialogs.open({ directory: true, title: t("Choose export folder") }).catch(() => null);
    const folder = chosen?.[0];
    if (folder) choose({ exportDir: folder });
  };

  /** The dialog's "Export": it closes and the name is asked, with the conversion it showed. */
  const confirmDialog = (proposed: string) => {
    if (!choices.exportDir) return;
    setDialogOpen(false);
    setNameRequest({ folder: choices.exportDir, name: proposed, colorConvert: gs === "yes" ? choices.colorConvert : "none" });
  };

  return {
    ...choices,
    setColorConvert: (colorConvert: ColorChoice) => choose({ colorConvert }),
    setPreview: (preview: boolean) => choose({ preview }),
    setCsv: (csv: boolean) => choose({ csv }),
    browse,
    gs,
    upscaler,
    dialogOpen,
    openDialog,
    closeDialog: () => setDialogOpen(false),
    confirmDialog,
    nameRequest,
    askName: setNameRequest,
    cancelName: () => setNameRequest(null),
  };
}
