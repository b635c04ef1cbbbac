// Keeps the accelerator of the settings registered with the shell. Registration, unregistration, pausing and
// resuming run as one serial chain of jobs; each job re-reads the registration state when it starts.
import { commands, registerHotkey, unregisterHotkey, type ShortcutState } from '../bridge';
import { showToast } from '../components/toast.svelte';
import { log } from '../log';
import { TARGET_OS } from '../update/manifest';

export class HotkeyManager {
  registered = '';
  paused = false;
  private queue: Promise<void> = Promise.resolve();

  /** `onPress` runs before each press toggles the panel. */
  constructor(
    private readonly currentHotkey: () => string,
    private readonly onPress: () => void = () => {},
  ) {}

  /** The settings in force changed (also called once with the initial settings). */
  onSettings(hotkey: string): void {
    if (!hotkey || hotkey === this.registered || this.paused) return;
    this.enqueue(() => this.register(hotkey));
  }

  /** Pauses the accelerator while the hotkey recorder listens, and resumes it afterwards. */
  setPaused(paused: boolean): void {
    this.paused = paused;
    this.enqueue(() => (paused ? this.pause() : this.resume()));
  }

  /** Resolves once every queued job has ended. */
  idle(): Promise<void> {
    return this.queue;
  }

  /** Releases the accelerator when the page root goes away; a failure changes nothing worth telling. */
  dispose(): void {
    const accelerator = this.registered;
    this.registered = '';
    if (accelerator) unregisterHotkey(accelerator).catch(() => {});
  }

  private enqueue(job: () => Promise<void>): void {
    this.queue = this.queue.then(job, job).catch(() => {});
  }

  private handler = (accelerator: string) => (state: ShortcutState) => {
    if (state !== 'Pressed') return;
    log.info(`Hotkey pressed: ${accelerator}`);
    this.onPress();
    commands.toggleWindow().catch((error) => log.warn('Failed to toggle the panel', error));
  };

  private async register(wanted: string): Promise<void> {
    if (wanted === this.registered) return;
    try {
      if (this.registered) await unregisterHotkey(this.registered);
      await registerHotkey(wanted, this.handler(wanted));
      this.registered = wanted;
      log.info(`Hotkey registered: ${wanted}`);
    } catch (error) {
      log.error('Failed to register hotkey', error);
      this.registered = '';
      const text = (error instanceof Error ? error.message : String(error)).toLowerCase();
      // Only macOS asks the user for a permission; on X11 a key another program holds fails with "access"
      // too, and that is a conflict.
      const permission = text.includes('permission') || text.includes('denied') || text.includes('access');
      if (TARGET_OS === 'macos' && permission) {
        showToast('Vessly needs Accessibility permission in System Settings > Privacy & Security', 'error');
      } else {
        showToast(`"${wanted}" conflicts with a system shortcut. Try a different combination.`, 'error');
      }
    }
  }

  private async pause(): Promise<void> {
    try {
      if (this.registered) await unregisterHotkey(this.registered);
      this.registered = '';
    } catch (error) {
      log.error('Failed to toggle hotkey', error);
      this.registered = '';
    }
  }

  private async resume(): Promise<void> {
    try {
      const hotkey = this.currentHotkey();
      if (hotkey && !this.registered) {
        await registerHotkey(hotkey, this.handler(hotkey));
        this.registered = hotkey;
      }
    } catch (error) {
      log.error('Failed to toggle hotkey', error);
      this.registered = '';
    }
  }
}
