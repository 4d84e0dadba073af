// The one dialog layout: a full-window overlay that dims and blurs the page around a box.
import { useLayoutEffect, type ReactNode } from "react";
import { FocusTrapBox } from "./focusTrap";

interface ModalProps {
  children: ReactNode;
  /** Escape closes the dialog; without it nothing does. */
  onClose?: () => void;
  /** A press on the overlay outside the box closes it too. */
  overlayCloses?: boolean;
  width?: number;
  className?: string;
  label?: string;
}

export function Modal({ children, onClose, overlayCloses, width, className, label }: ModalProps) {
  // Attached as the dialog is put in the page: Escape closes it from its first frame.
  useLayoutEffect(() => {
    if (!onClose) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div className="modal-overlay" onMouseDown={(e) => overlayCloses && e.target === e.currentTarget && onClose?.()}>
      <FocusTrapBox className={`modal-box ${className ?? ""}`} style={width ? { width } : undefined} role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </FocusTrapBox>
    </div>
  );
}
