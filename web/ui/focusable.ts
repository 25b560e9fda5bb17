// The elements of a container that take keyboard focus, in document order.

const FOCUSABLE_SELECTOR = 'button, input, select, textarea, [tabindex="0"]';

function isDisabled(element: Element): boolean {
  return (
    (element instanceof HTMLButtonElement ||
      element instanceof HTMLInputElement ||
      element instanceof HTMLSelectElement ||
      element instanceof HTMLTextAreaElement) &&
    element.disabled
  );
}

// An element without a layout box (display none, inside a hidden parent, a hidden input) cannot take focus.
function isRendered(element: Element): boolean {
  return element.getClientRects().length > 0;
}

export function focusableElements(container: Element): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)].filter(
    (element) => !isDisabled(element) && isRendered(element),
  );
}
