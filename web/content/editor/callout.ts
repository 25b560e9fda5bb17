// A box around one or more blocks, in one of four tones.
import { mergeAttributes, Node } from '@tiptap/core';

export const CALLOUT_VARIANTS = ['info', 'warning', 'success', 'error'] as const;
export type CalloutVariant = (typeof CALLOUT_VARIANTS)[number];

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    callout: {
      /** Wraps the selected blocks in a callout. */
      setCallout: (attributes?: { variant?: string }) => ReturnType;
      /** Wraps, or lifts the content out when the selection is inside a callout. */
      toggleCallout: (attributes?: { variant?: string }) => ReturnType;
      /** Lifts the content out of the callout. */
      unsetCallout: () => ReturnType;
    };
  }
}

export const Callout = Node.create({
  name: 'callout',
  group: 'block',
  content: 'block+',
  defining: true,

  addAttributes() {
    return {
      variant: {
        default: 'info',
        parseHTML: (element) => element.getAttribute('data-variant') || 'info',
        renderHTML: (attributes) => ({ 'data-variant': attributes['variant'] }),
      },
    };
  },

  parseHTML() {
    return [{ tag: 'div[data-type="callout"]' }];
  },

  renderHTML({ node, HTMLAttributes }) {
    const variant = String(node.attrs['variant'] ?? 'info');
    return [
      'div',
      mergeAttributes(HTMLAttributes, { 'data-type': 'callout', class: `qm-callout qm-callout-${variant}` }),
      0,
    ];
  },

  addCommands() {
    return {
      setCallout:
        (attributes) =>
        ({ commands }) =>
          commands.wrapIn(this.name, attributes),
      toggleCallout:
        (attributes) =>
        ({ commands }) =>
          commands.toggleWrap(this.name, attributes),
      unsetCallout:
        () =>
        ({ commands }) =>
          commands.lift(this.name),
    };
  },
});
