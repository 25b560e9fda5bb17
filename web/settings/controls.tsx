import type { ComponentChildren } from 'preact';

// The rows of the settings panes: a label with its description on the left, the control on the right.

export interface SettingRowProps {
  readonly label: string;
  readonly description?: ComponentChildren;
  /** Id of the control, so the label names it. */
  readonly controlId: string;
  readonly children: ComponentChildren;
}

export function SettingRow({ label, description, controlId, children }: SettingRowProps) {
  return (
    <div class="settings-row">
      <div class="settings-row__text">
        <label class="settings-row__label" for={controlId}>
          {label}
        </label>
        {description !== undefined && <div class="settings-row__description">{description}</div>}
      </div>
      <div class="settings-row__control">{children}</div>
    </div>
  );
}

export interface SwitchProps {
  readonly id: string;
  readonly checked: boolean;
  readonly disabled?: boolean;
  readonly onChange: (checked: boolean) => void;
}

export function Switch({ id, checked, disabled = false, onChange }: SwitchProps) {
  return (
    <input
      id={id}
      class="settings-switch"
      type="checkbox"
      role="switch"
      checked={checked}
      aria-checked={checked}
      disabled={disabled}
      onChange={(event) => {
        // The switch shows what is stored: it moves when the change was applied, not when it was pressed.
        const input = event.currentTarget;
        const wanted = input.checked;
        input.checked = checked;
        onChange(wanted);
      }}
    />
  );
}

/** The message of a rejection that is an error object; plain-text rejections get the fixed text instead. */
export function errorText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message !== '' ? error.message : fallback;
}
