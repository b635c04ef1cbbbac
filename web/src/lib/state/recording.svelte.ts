// The pause of the native capture as the page shows it. The native side owns it (the tray changes it too)
// and announces every change with "recording-state"; the page asks once at start and follows the events.
import { commands, type RecordingState } from '../bridge';
import { showToast } from '../components/toast.svelte';
import { log } from '../log';

/** The pause lengths the panel offers, in minutes; null pauses until resumed. */
export const PAUSE_CHOICES: { label: string; minutes: number | null }[] = [
  { label: 'For 5 minutes', minutes: 5 },
  { label: 'For 1 hour', minutes: 60 },
  { label: 'Until resumed', minutes: null },
];

class RecordingView {
  state = $state.raw<RecordingState>({ paused: false, until: null });
}

export const recording = new RecordingView();

function isState(value: unknown): value is RecordingState {
  const state = value as RecordingState | null;
  return !!state && typeof state.paused === 'boolean' && (state.until === null || typeof state.until === 'string');
}

export function onRecordingState(payload: unknown): void {
  if (isState(payload)) recording.state = { paused: payload.paused, until: payload.paused ? payload.until : null };
}

export async function loadRecordingState(): Promise<void> {
  try {
    onRecordingState(await commands.getRecordingState());
  } catch (error) {
    // An older core without the pause: the panel simply shows no pause state.
    log.warn('Failed to read the recording state', error);
  }
}

export async function pauseRecording(minutes: number | null): Promise<void> {
  try {
    onRecordingState(await commands.pauseRecording(minutes));
  } catch (error) {
    log.error('Failed to pause recording', error);
    showToast('Failed to pause recording', 'error');
  }
}

export async function resumeRecording(): Promise<void> {
  try {
    onRecordingState(await commands.resumeRecording());
  } catch (error) {
    log.error('Failed to resume recording', error);
    showToast('Failed to resume recording', 'error');
  }
}

/** "until 14:05" for a timed pause (local time), "" until resumed. */
export function untilText(until: string | null): string {
  if (until === null) return '';
  const end = new Date(until);
  if (Number.isNaN(end.getTime())) return '';
  const hh = String(end.getHours()).padStart(2, '0');
  const mm = String(end.getMinutes()).padStart(2, '0');
  return `until ${hh}:${mm}`;
}

/** Back to the first state (tests). */
export function resetRecording(): void {
  recording.state = { paused: false, until: null };
}
