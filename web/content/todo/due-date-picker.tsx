import { localDateText, nextWeekText, pickedDueDate, tomorrowText } from './todo-dates';
import { useTodoScreen } from './todo-context';

export interface DueDatePickerProps {
  readonly value: string | undefined;
  /** A day, or undefined to remove the date. */
  readonly onPick: (dueDate: string | undefined) => void;
  readonly disabled?: boolean;
}

/** Today, tomorrow, next week, any day of the web view's own date field, or no date. */
export function DueDatePicker({ value, onPick, disabled = false }: DueDatePickerProps) {
  const { t } = useTodoScreen();
  const now = new Date();
  const shortcuts = [
    { key: 'today', date: localDateText(now) },
    { key: 'tomorrow', date: tomorrowText(now) },
    { key: 'nextWeek', date: nextWeekText(now) },
  ];
  return (
    <div class={`todo-date-picker${disabled ? ' is-disabled' : ''}`}>
      <div class="todo-date-picker__chips">
        {shortcuts.map(({ key, date }) => (
          <button
            key={key}
            type="button"
            class="todo-date-chip"
            aria-pressed={value === date}
            disabled={disabled}
            onClick={() => onPick(date)}
          >
            {t(`editor:todo.dueShortcut.${key}`)}
          </button>
        ))}
      </div>
      <input
        type="date"
        class="todo-date-picker__field"
        aria-label={t('editor:todo.dueShortcut.pick')}
        title={t('editor:todo.dueShortcut.pick')}
        min="1900-01-01"
        value={value ?? ''}
        disabled={disabled}
        onChange={(event) => {
          const picked = pickedDueDate(event.currentTarget.value);
          if (picked !== null) onPick(picked);
        }}
      />
      {value !== undefined && !disabled && (
        <button type="button" class="todo-link" onClick={() => onPick(undefined)}>
          {t('editor:todo.clearDueDate')}
        </button>
      )}
    </div>
  );
}
