// The records the core sends and accepts, in their JSON form (camel-case keys, null for absent members).
import { defaultHotkey } from '../hotkey/accelerator';
import { TARGET_OS, type TargetOs } from '../update/manifest';

export type ClipContentType = 'text' | 'image' | 'file' | 'rtf';

export interface ClipEntry {
  id: string;
  content: string;
  contentType: ClipContentType;
  contentHash: string;
  sourceApp: string | null;
  isPinned: boolean;
  byteSize: number;
  /** Last use: set on the first save, on a repeated save and on a copy or paste from the panel. */
  createdAt: string;
  contentSubtype: string | null;
  /**
   * Whether `content` is only the start of the text (answers carry a bounded preview; `byteSize` is the whole
   * text's size and `get_clip_content` answers the whole text). Absent means false.
   */
  truncated?: boolean;
}

/** A position in the last-use order of the history, for the next page of `get_clips`. */
export interface ClipCursor {
  createdAt: string;
  id: string;
}

/** The answer of `search_clips`: the first matches and how many clips match in the whole history. */
export interface SearchAnswer {
  clips: ClipEntry[];
  total: number;
}

export interface Settings {
  id: string;
  hotkey: string;
  historySize: number;
  ignoredApps: string[];
  theme: string;
  pasteWithoutFormatting: boolean;
  // The core carries these through unchanged; the page never sets them. Absent until the core answers.
  apiUrl?: string | null;
  apiToken?: string | null;
  email?: string | null;
  /** Copies larger than this many bytes are not stored. */
  maxClipBytes: number;
  /** Unpinned clips unused for this many seconds are deleted; 0 keeps them. */
  forgetAfterSeconds: number;
  /** Copies that look like secrets (keys, tokens, card numbers) are not stored. */
  keepSecretsOut: boolean;
  /** Accelerator that makes the next copy go unrecorded; empty for none. */
  ignoreNextCopyHotkey: string;
  /** Whether the desktop starts Vessly when the user logs in. */
  startAtLogin: boolean;
}

/** Build settings the shell reports with `app.config`. */
export interface AppConfig {
  releaseBase: string;
  website: string;
  author: string;
  repository: string;
}

export type ShortcutState = 'Pressed' | 'Released';

/** Payloads of the events the core emits, by event name. */
export interface EventPayloads {
  /** The native capture stored a copy (new or saved again). */
  'clip-saved': { clip: ClipEntry };
  /** The native capture kept a copy out; `token` (secrets only) lets `save_kept_clip` store it once anyway. */
  'clip-not-saved': ClipNotSaved;
  /** The pause of the capture changed (page, tray, or a timed pause that ended by itself). */
  'recording-state': RecordingState;
  'toggle-panel': null;
  'hide-panel': null;
  'open-settings': null;
  'download-progress': { percent: number };
  'global-shortcut': { shortcut: string; state: ShortcutState };
  'window-blur': null;
  'window-focus': null;
}

export type EventName = keyof EventPayloads;

/** Whether the capture records; `until` (RFC 3339) ends a timed pause, null: not paused or until resumed. */
export interface RecordingState {
  paused: boolean;
  until: string | null;
}

export interface ClipNotSaved {
  reason: 'too-large' | 'secret' | 'failed';
  byteSize: number | null;
  limit: number | null;
  token: string | null;
}

/**
 * Password managers whose copies are never stored. On Linux they are named by the class of their windows
 * (the name the core records as a clip's source application and compares, ignoring letter case).
 */
export function defaultIgnoredApps(os: TargetOs = TARGET_OS): string[] {
  return os === 'macos' ? ['1Password', 'Bitwarden', 'Apple Passwords'] : ['KeePassXC', 'Bitwarden', '1Password'];
}

/** The settings in force until the core has answered `get_settings`; the same values as the core's defaults. */
export function defaultSettings(): Settings {
  return {
    id: 'user',
    hotkey: defaultHotkey(),
    historySize: 5000,
    ignoredApps: defaultIgnoredApps(),
    theme: 'system',
    pasteWithoutFormatting: false,
    maxClipBytes: 10 * 1024 * 1024,
    forgetAfterSeconds: 0,
    keepSecretsOut: true,
    ignoreNextCopyHotkey: '',
    startAtLogin: false,
  };
}
