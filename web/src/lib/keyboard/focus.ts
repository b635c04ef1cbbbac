// Hides the panel shortly after its window loses the focus, unless the focus comes back first or the panel
// was toggled a moment ago (showing a window can briefly bounce the focus).
import { commands } from '../bridge';
import { app } from '../state/app.svelte';

export const FOCUS_LOSS_DELAY_MS = 100;

export class FocusLoss {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly justToggled: () => boolean) {}

  onBlur = (): void => {
    if (this.justToggled() || !app.isVisible) return;
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      // Hidden meanwhile (the hotkey or Escape got there first): toggling now would show it again.
      if (!app.isVisible) return;
      commands.toggleWindow().catch(() => {
        app.isVisible = false;
      });
    }, FOCUS_LOSS_DELAY_MS);
  };

  onFocus = (): void => {
    this.cancel();
  };

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
