// The quote PDFs of the priced job: shown to the operator (the system's viewer, or a tab of the
// browser), or saved where the operator says. Both price the job as it stands.
import { useTranslation } from "react-i18next";
import { dialogs, viewMadeFile } from "../bridge";
import { commands } from "../generated/commands";
import type { Artwork, JobItem, MaterialPreset } from "../types";
import { buildQuoteRequest, type CostBreakdown } from "./requests";

const PDF_FILTER = { name: "PDF", extensions: ["pdf"] };

/** The file name the save dialog proposes for a quote: the job's name (path separators as "_") with "_quote.pdf". */
export function proposedQuoteFileName(jobName: string): string {
  return `${jobName.trim().replace(/[/\\]/g, "_") || "job"}_quote.pdf`;
}

export interface QuoteInputs {
  /** The cost of the job as it stands, once known. */
  cost: () => Promise<CostBreakdown | null>;
  shopName: string;
  jobName: string;
  preset: MaterialPreset;
  items: readonly JobItem[];
  artworks: readonly Artwork[];
}

/** `read` gives the latest inputs; `failed` tells the operator of a failure; `log` tells of the saved file. */
export function useQuote(read: () => QuoteInputs, failed: (prefix: string, e: unknown) => void, log: (message: string) => void) {
  const { t } = useTranslation();
  const quote = async () => {
    const q = read();
    return buildQuoteRequest(await q.cost(), q.shopName, q.jobName, q.preset, q.items, q.artworks);
  };
  const viewQuote = () => {
    viewMadeFile(async () => {
      const req = await quote();
      if (!req) return false;
      await commands.previewQuotePdf({ req });
      return true;
    }).catch((e: unknown) => failed("quote: ", e));
  };
  const saveQuote = async () => {
    try {
      const req = await quote();
      if (!req) return;
      const path = await dialogs.save({ filters: [PDF_FILTER], title: t("Save quote PDF as"), defaultPath: proposedQuoteFileName(read().jobName) });
      if (!path) return;
      await commands.exportQuotePdf({ req: { ...req, path } });
      log(`Quote PDF → ${path}`);
    } catch (e) {
      failed("quote: ", e);
    }
  };
  return { viewQuote, saveQuote: () => void saveQuote() };
}
