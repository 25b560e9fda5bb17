// Capture notices (failed drops, failures the host reports) go to the capture importer's status line.
import { captureImporter } from './importer';

export function notifyCapture(message: string): void {
  captureImporter().notify(message);
}
