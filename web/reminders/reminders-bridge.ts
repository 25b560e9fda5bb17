// The front end's only way to the host's reminder commands. The host keeps one-shot reminders for given minutes
// of local time and shows each once as a desktop notification; a click opens the list it names.

/** The host's answer on notifications: on this desktop "granted" when a notification server answers. */
export type ReminderPermission = 'granted' | 'denied' | 'prompt' | 'unavailable';

const PERMISSIONS: readonly ReminderPermission[] = ['granted', 'denied', 'prompt', 'unavailable'];

/** The host's answer on notifications; one it does not know counts as no way to notify, so nothing is planned. */
export function decodeReminderPermission(value: unknown): ReminderPermission {
  return PERMISSIONS.find((known) => known === value) ?? 'unavailable';
}

/** One reminder of a plan: at a local date and time, with its texts and the one list it is about (else null). */
export interface PlannedReminder {
  readonly id: number;
  readonly at: Date;
  readonly title: string;
  readonly body: string;
  readonly nodeId: string | null;
}

/** A reminder as the host takes it: the local calendar fields of its time. */
export interface NativeReminder {
  readonly id: number;
  readonly year: number;
  readonly month: number;
  readonly day: number;
  readonly hour: number;
  readonly minute: number;
  readonly title: string;
  readonly body: string;
  readonly nodeId: string | null;
}

export interface RemindersBridge {
  permission(): Promise<ReminderPermission>;
  requestPermission(): Promise<boolean>;
  cancel(ids: readonly number[]): Promise<null>;
  schedule(reminders: readonly PlannedReminder[]): Promise<null>;
}

type ReminderCommand =
  'reminders_permission' | 'reminders_request_permission' | 'reminders_cancel' | 'reminders_schedule';
export type InvokeReminderCommand = (name: ReminderCommand, args?: Record<string, unknown>) => Promise<unknown>;

export function toNativeReminder(reminder: PlannedReminder): NativeReminder {
  const { at } = reminder;
  return {
    id: reminder.id,
    year: at.getFullYear(),
    month: at.getMonth() + 1,
    day: at.getDate(),
    hour: at.getHours(),
    minute: at.getMinutes(),
    title: reminder.title,
    body: reminder.body,
    nodeId: reminder.nodeId,
  };
}

export function createRemindersBridge(invoke: InvokeReminderCommand): RemindersBridge {
  return {
    permission: async () => decodeReminderPermission(await invoke('reminders_permission')),
    requestPermission: async () => (await invoke('reminders_request_permission')) === true,
    cancel: async (ids) => {
      await invoke('reminders_cancel', { ids: [...ids] });
      return null;
    },
    schedule: async (reminders) => {
      await invoke('reminders_schedule', { reminders: reminders.map(toNativeReminder) });
      return null;
    },
  };
}
