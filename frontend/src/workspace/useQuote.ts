// The quote PDFs of the priced job: shown by the system's viewer, or saved where the operator says.
import { useTranslation } from "react-i18next";
import { dialogs } from "../bridge";
import { commands } from "../generated/commands";
import type { Artwork, JobItem, MaterialPreset } from "../types";
import { buildQuoteRequest, type CostBreakdown } from "./requests";

const PDF_FILTER = { name: "PDF", extensions: ["pdf"] };

export interface QuoteInputs {
  cost: CostBreakdown | null;
  shopName: string;
  jobName: string;
  preset: MaterialPreset;
  items: readonly JobItem[];
  artworks: readonly Artwork[];
}

/** `read` gives the latest inputs; `failed` tells the operator of a failure; `log` tells of the saved file. */
export function useQuote(read: () => QuoteInputs, failed: (prefix: string, e: unknown) => void, log: (message: string) => void) {
  const { t } = useTranslation();
  const quote = () => {
    const q = read();
    return buildQuoteRequest(q.cost, q.shopName, q.jobName, q.preset, q.items, q.artworks);
  };
  const viewQuote = () => {
    const req = quote();
    if (req) commands.previewQuotePdf({ req }).catch((e: unknown) => failed("quote: ", e));
  };
  const saveQuote = async () => {
    const req = quote();
    if (!req) return;
    try {
      const path = await dialogs.save({ filters: [PDF_FILTER], title: t("Save quote PDF as") });
      if (!path) return;
      await commands.exportQuotePdf({ req: { ...req, path } });
      log(`Quote PDF → ${path}`);
    } catch (e) {
      failed("quote: ", e);
    }
  };
  return { viewQuote, saveQuote: () => void saveQuote() };
}
