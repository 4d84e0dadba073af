// The name a preset is saved under.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../controls/Modal";

export function PresetNameDialog({ initial, onSave, onClose }: { initial: string; onSave: (name: string) => void; onClose: () => void }) {
  const { t } = useTranslation();
  const [name, setName] = useState(initial);
  return (
    <Modal onClose={onClose} overlayCloses width={340} label={t("Preset name")}>
      <h2>{t("Preset name")}</h2>
      <input type="text" autoFocus aria-label={t("Preset name")} value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === "Enter" && onSave(name)} />
      <div className="modal-actions">
        <button type="button" className="secondary" onClick={onClose}>{t("Cancel")}</button>
        <button type="button" onClick={() => onSave(name)}>{t("Save")}</button>
      </div>
    </Modal>
  );
}
