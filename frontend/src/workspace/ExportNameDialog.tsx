// The name an export writes its files under, warning when files of that name already exist.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../generated/commands";
import { Modal } from "../controls/Modal";
import { safeFileText } from "./teamNumbering";

export const NAME_CHECK_DELAY_MS = 150;

export function ExportNameDialog({ initial, outDir, presetName, onConfirm, onCancel }: { initial: string; outDir: string; presetName: string; onConfirm: (name: string) => void; onCancel: () => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState(initial);
  const [taken, setTaken] = useState(false);
  const name = text.trim();
  useEffect(() => {
    let current = true;
    const timer = window.setTimeout(() => {
      commands.exportNameTaken({ outDir, jobName: name, presetName }).then(
        (v) => current && setTaken(v === true),
        () => current && setTaken(false),
      );
    }, NAME_CHECK_DELAY_MS);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
  }, [name, outDir, presetName]);
  const confirm = () => name !== "" && onConfirm(name);
  return (
    <Modal onClose={onCancel} width={460} label={t("Export name")}>
      <h2>{t("Export name")}</h2>
      <div className="modal-body">
        <input type="text" autoFocus aria-label={t("Export name")} value={text} onChange={(e) => setText(e.target.value)} onKeyDown={(e) => e.key === "Enter" && confirm()} />
        <div className="hint">{`${t("Files will be written as")} ${safeFileText(name)}_${safeFileText(presetName)}_…`}</div>
        {taken && <div style={{ color: "#ffb74d" }}>{`⚠ ${t("Files with this name already exist and will be overwritten.")}`}</div>}
      </div>
      <div className="modal-actions">
        <button type="button" className="secondary" onClick={onCancel}>{t("Cancel")}</button>
        <button type="button" disabled={name === ""} onClick={confirm}>{t("Export")}</button>
      </div>
    </Modal>
  );
}
