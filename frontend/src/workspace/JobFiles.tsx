// Job files in the workspace: New, Save, Open, the recent jobs and Archive in the status bar, the
// open requested by the root (an archived job of the Stats tab), the 60-second autosave, the
// recovery banner for an autosave left by the last session, and the job status published for the
// order API. The job itself stays in the job store; these only turn it into manifests and back.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { dialogs, shownPath } from "../bridge";
import { commands } from "../generated/commands";
import { useDoneLoggedBy, useFailure, useFailureLoggedBy } from "../controls/notices";
import { Icon } from "../controls/Icon";
import { useJob } from "../job/JobContext";
import type { JobState } from "../job/reducer";
import {
  autosaveKey, buildManifest, fileLabel, forgotten, isPrivateUpload, JOB_FILTER, jobStatus, optionsOfManifest, proposedJobFileName, readRecent, remembered,
  writeRecent, type JobManifest,
} from "./jobManifest";

export const AUTOSAVE_MS = 60_000;

// Asked once per page load: a remount of the workspace does not look for the autosave again.
let recoveryAsked = false;
/** Lets a test start as a fresh page load. */
export function resetRecoveryCheck(): void {
  recoveryAsked = false;
}

export interface JobFilesInput {
  /** Called by "New" after the job was emptied (the cost, say). */
  onNewJob?: () => void;
  openPath: string | null;
  onOpened: () => void;
}

export interface JobFiles {
  recent: string[];
  recoveryShown: boolean;
  newJob: () => Promise<void>;
  saveJobAs: () => Promise<void>;
  openFromDialog: () => Promise<void>;
  openJobPath: (path: string) => Promise<void>;
  archive: () => Promise<void>;
  restore: () => Promise<void>;
  dismiss: () => void;
}

const ignore = () => undefined;

/** The manifest of the job as it stands; none before the job has a material. */
function manifestOf(s: JobState): JobManifest | null {
  if (!s.preset) return null;
  const { jobName, strategy, align } = s.options;
  return buildManifest(s, { jobName, preset: s.preset, strategy, align });
}

export function useJobFiles(input: JobFilesInput): JobFiles {
  const { state, dispatch, getState } = useJob();
  const { t } = useTranslation();
  const latest = useRef(input);
  latest.current = input;
  const [recent, setRecent] = useState<string[]>(readRecent);
  const [recoveryPath, setRecoveryPath] = useState<string | null>(null);
  const lastAutosave = useRef("");

  const log = useCallback((level: "info" | "error", message: string) => dispatch({ type: "log", level, message }), [dispatch]);
  const failed = useFailureLoggedBy(log);
  const done = useDoneLoggedBy(log);
  const manifest = () => {
    const m = manifestOf(getState());
    if (!m) throw new Error("no material chosen yet");
    return m;
  };
  const changeRecent = (change: (list: string[]) => string[]) =>
    setRecent((list) => {
      const next = change(list);
      writeRecent(next);
      return next;
    });

  // Replacing a job with work in it asks first, as "New" does: items, or items its undo or redo
  // history would bring back (a job emptied by undo or by removing its cards).
  const mayReplaceJob = async () => {
    const job = getState();
    const work = job.items.length > 0 || [...job.past, ...job.future].some((step) => step.items.length > 0);
    return !work || dialogs.confirm(t("Start a new job? Unsaved changes will be lost."));
  };

  // A file the browser sent lives in a private folder of this run only: it is not a job to reopen.
  const rememberRecent = (path: string) => {
    if (!isPrivateUpload(path)) changeRecent((l) => remembered(l, path));
  };

  const applyManifest = (m: JobManifest) => {
    const { presets } = getState();
    const o = optionsOfManifest(m);
    // the job's own preset, shown as the stored preset it was made from (by id, else by name)
    const presetId = presets.find((p) => p.id === m.preset.id)?.id ?? presets.find((p) => p.name === m.preset.name)?.id ?? m.preset.id;
    dispatch({
      type: "loadJob",
      artworks: m.artworks ?? [],
      items: m.items ?? [],
      nest: m.nest ?? null,
      material: { presetId, preset: m.preset },
      options: { strategy: o.strategy, align: o.align, ...(o.jobName !== null ? { jobName: o.jobName } : {}) },
      replaces: true,
    });
    commands.pruneArtworks({ keep: (m.artworks ?? []).map((a) => a.id) }).catch(ignore);
  };

  const openJobPath = async (path: string) => {
    if (!(await mayReplaceJob())) return;
    try {
      applyManifest(await commands.loadJob({ path }));
    } catch (e) {
      changeRecent((l) => forgotten(l, path));
      failed("Load failed: ", e);
      return;
    }
    rememberRecent(path);
    log("info", `Loaded ${shownPath(path)}`);
  };

  const openFromDialog = async () => {
    const chosen = await dialogs.open({ filters: [JOB_FILTER], multiple: false });
    const path = chosen && chosen.length > 0 ? chosen[0] : null;
    if (path) await openJobPath(path);
  };

  const saveJobAs = async () => {
    const path = await dialogs.save({ filters: [JOB_FILTER], title: t("Save job as"), defaultPath: proposedJobFileName(getState().options.jobName) });
    if (!path) return;
    try {
      await commands.saveJob({ path, manifest: manifest() });
    } catch (e) {
      failed("Save failed: ", e);
      return;
    }
    rememberRecent(path);
    commands.clearAutosave().catch(ignore);
    done(`Saved ${path}`);
  };

  const newJob = async () => {
    if (getState().items.length > 0 && !(await dialogs.confirm(t("Start a new job? Unsaved changes will be lost.")))) return;
    dispatch({ type: "loadJob", artworks: [], items: [], nest: null, options: { jobName: "job" }, replaces: true });
    latest.current.onNewJob?.();
    // the autosave it would restore is gone with it
    setRecoveryPath(null);
    commands.clearAutosave().catch(ignore);
    commands.pruneArtworks({ keep: [] }).catch(ignore);
  };

  const archive = async () => {
    try {
      const path = await commands.archiveJob({ manifest: manifest() });
      done(`Archived → ${path}`);
    } catch (e) {
      failed("archive: ", e);
    }
  };

  const restore = async () => {
    const path = recoveryPath;
    if (!path || !(await mayReplaceJob())) return;
    setRecoveryPath(null);
    try {
      applyManifest(await commands.loadJob({ path }));
      log("info", "Autosave recovered");
    } catch (e) {
      failed("recover: ", e);
    }
  };

  // The autosave left by the last session, looked for once per page load.
  useEffect(() => {
    if (recoveryAsked) return;
    recoveryAsked = true;
    if (latest.current.openPath !== null || getState().items.length > 0) return;
    commands.checkAutosave().then((p) => typeof p === "string" && p !== "" && setRecoveryPath(p), ignore);
  }, []);

  // Autosave: every minute, when the job has items and changed since the last written copy.
  useEffect(() => {
    const timer = window.setInterval(() => {
      const m = manifestOf(getState());
      if (!m || m.items.length === 0) return;
      const key = autosaveKey(m);
      if (key === lastAutosave.current) return;
      commands.saveAutosave({ manifest: m }).then(() => {
        lastAutosave.current = key;
      }, ignore);
    }, AUTOSAVE_MS);
    return () => window.clearInterval(timer);
  }, []);

  // A job file to open now, handed over by the root.
  const opening = useRef<string | null>(null);
  const { openPath } = input;
  useEffect(() => {
    if (openPath === null || opening.current === openPath) return;
    opening.current = openPath;
    const path = openPath;
    mayReplaceJob()
      .then(async (ok) => {
        if (!ok) return;
        try {
          applyManifest(await commands.loadJob({ path }));
        } catch (e) {
          failed("open: ", e);
          return;
        }
        rememberRecent(path);
        log("info", `Loaded ${path}`);
      })
      .catch((e: unknown) => failed("open: ", e))
      .finally(() => {
        opening.current = null;
        latest.current.onOpened();
      });
    // applyManifest and changeRecent read the latest input through refs
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [openPath, log, failed]);

  // The job status for the order API: at mounting and whenever the nest, job name or preset name changes.
  const { nest } = state;
  const { jobName } = state.options;
  const presetName = state.preset?.name ?? "";
  useEffect(() => {
    commands.publishJobStatus({ status: jobStatus(jobName, presetName, nest) }).catch(ignore);
  }, [nest, jobName, presetName]);

  return {
    recent,
    recoveryShown: recoveryPath !== null && state.items.length === 0,
    newJob,
    saveJobAs,
    openFromDialog,
    openJobPath,
    archive,
    restore,
    dismiss: () => setRecoveryPath(null),
  };
}

/** The status bar's job-file controls. */
export function JobFileControls({ files, hasItems }: { files: JobFiles; hasItems: boolean }) {
  const { t } = useTranslation();
  // what the actions do not report themselves (a dialog that failed to open)
  const failed = useFailure();
  const run = (action: () => Promise<void>) => () => void action().catch((e: unknown) => failed("", e));
  return (
    <>
      <button type="button" className="secondary btn-ic sbtn" title={t("Start a new empty job")} aria-label={t("New")} onClick={run(files.newJob)}>
        <Icon name="plus" /><span className="compact-label">{t("New")}</span>
      </button>
      <button type="button" className="secondary btn-ic sbtn" title={t("Save")} aria-label={t("Save")} disabled={!hasItems} onClick={run(files.saveJobAs)}>
        <Icon name="save" /><span className="compact-label">{t("Save")}</span>
      </button>
      <button type="button" className="secondary btn-ic sbtn" title={t("Open")} aria-label={t("Open")} onClick={run(files.openFromDialog)}>
        <Icon name="folderOpen" /><span className="compact-label">{t("Open")}</span>
      </button>
      {files.recent.length > 0 && (
        <select
          className="sbtn recent-jobs"
          title={t("Recent jobs")}
          aria-label={t("Recent jobs")}
          value=""
          onChange={(e) => {
            const path = e.target.value;
            if (path) void files.openJobPath(path);
          }}
        >
          <option value="">{t("Recent…")}</option>
          {files.recent.map((p) => (
            <option key={p} value={p} title={p}>
              {fileLabel(p)}
            </option>
          ))}
        </select>
      )}
      <button type="button" className="secondary btn-ic sbtn" title={t("Archive job (order queue)")} aria-label={t("Archive")} disabled={!hasItems} onClick={run(files.archive)}>
        <Icon name="archive" /><span className="compact-label">{t("Archive")}</span>
      </button>
    </>
  );
}

export function RecoveryBanner({ files }: { files: JobFiles }) {
  const { t } = useTranslation();
  if (!files.recoveryShown) return null;
  return (
    <div className="recovery-banner" role="status">
      <span>{t("Unsaved job from the last session found.")}</span>
      <button type="button" onClick={() => void files.restore()}>
        {t("Restore")}
      </button>
      <button type="button" className="secondary" onClick={files.dismiss}>
        {t("Dismiss")}
      </button>
    </div>
  );
}
