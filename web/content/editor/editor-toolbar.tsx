// The formatting toolbar above a rich-text note. Every action gives the focus back to the editor first.
import type { Editor } from '@tiptap/core';
import type { TargetedEvent } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

import { useTranslator } from '../../i18n';
import {
  AlignIcon,
  AttachmentIcon,
  BoldIcon,
  BulletListIcon,
  CalloutIcon,
  CodeBlockIcon,
  DividerIcon,
  HighlightIcon,
  ImageIcon,
  InlineCodeIcon,
  ItalicIcon,
  LinkIcon,
  NumberedListIcon,
  PlusIcon,
  QuoteIcon,
  RedoIcon,
  ShareIcon,
  StrikethroughIcon,
  TableIcon,
  TextColorIcon,
  TodoIcon,
  UnderlineIcon,
  UndoIcon,
} from '../../ui';
import { editLink, markText } from './editor-actions';
import { MenuEntries, type MenuEntry, MenuPopover, Palette, ToolButton } from './menus';
import { HIGHLIGHT_COLORS, TEXT_COLORS } from './palettes';
import { canRunTableAction, DELETE_TABLE, runTableAction, TABLE_ACTION_GROUPS } from './table-actions';
import { useEditorRevision } from './use-editor-revision';

/** Below this width of its own the toolbar turns compact. */
export const COMPACT_TOOLBAR_WIDTH = 900;

const ALIGNMENTS = ['left', 'center', 'right', 'justify'] as const;
type Alignment = (typeof ALIGNMENTS)[number];
const ALIGNMENT_LABELS: Readonly<Record<Alignment, string>> = {
  left: 'editor:toolbar.alignLeft',
  center: 'editor:toolbar.alignCenter',
  right: 'editor:toolbar.alignRight',
  justify: 'editor:toolbar.alignJustify',
};

type MenuName = 'align' | 'textColor' | 'highlight' | 'table' | 'insert';

export interface EditorToolbarProps {
  editor: Editor | null;
  /** Receives a chosen picture file; without it the Insert menu has no picture entry. */
  onInsertImage?: (file: File) => void;
  attachmentCount?: number;
  onAttachmentsClick?: () => void;
  onShareClick?: () => void;
}

function currentAlignment(editor: Editor): Alignment {
  for (const alignment of ALIGNMENTS) {
    if (editor.isActive({ textAlign: alignment })) return alignment;
  }
  return 'left';
}

function currentBlockStyle(editor: Editor): string {
  for (const level of [1, 2, 3] as const) if (editor.isActive('heading', { level })) return String(level);
  return 'paragraph';
}

function useCompact(element: { current: HTMLElement | null }): boolean {
  const [compact, setCompact] = useState(false);
  useEffect(() => {
    const target = element.current;
    if (target === null) return undefined;
    const measure = () => setCompact(target.getBoundingClientRect().width < COMPACT_TOOLBAR_WIDTH);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(target);
    return () => observer.disconnect();
  }, [element]);
  return compact;
}

/** The heading level a paragraph-style choice names; null for a plain paragraph. */
function headingLevel(choice: string): 1 | 2 | 3 | null {
  return choice === '1' ? 1 : choice === '2' ? 2 : choice === '3' ? 3 : null;
}

export function EditorToolbar({
  editor,
  onInsertImage,
  attachmentCount = 0,
  onAttachmentsClick,
  onShareClick,
}: EditorToolbarProps) {
  const { t } = useTranslator();
  useEditorRevision(editor);
  const bar = useRef<HTMLDivElement>(null);
  const compact = useCompact(bar);
  const [openMenu, setOpenMenu] = useState<MenuName | null>(null);
  const anchors = useRef<Partial<Record<MenuName, HTMLButtonElement | null>>>({});
  const fileInput = useRef<HTMLInputElement>(null);

  if (editor === null) {
    return (
      <div
        class="qm-editor-toolbar"
        role="toolbar"
        aria-label={t('editor:toolbar.formattingToolbar')}
        hidden
        ref={bar}
      />
    );
  }

  const chain = () => editor.chain().focus();
  const toggleMenu = (name: MenuName) => {
    editor.commands.focus();
    setOpenMenu((open) => (open === name ? null : name));
  };
  const choose = (action: () => void) => () => {
    setOpenMenu(null);
    action();
  };
  const menuButtonRef = (name: MenuName) => (element: HTMLButtonElement | null) => {
    anchors.current[name] = element;
  };
  const inTable = editor.isActive('table');
  const alignment = currentAlignment(editor);
  const textColor = markText(editor, 'textStyle', 'color');
  const highlightColor = markText(editor, 'highlight', 'color');
  const closeMenu = () => setOpenMenu(null);

  const tableEntries: MenuEntry[] = [];
  TABLE_ACTION_GROUPS.forEach((group, groupIndex) =>
    group.actions.forEach((action, index) =>
      tableEntries.push({
        label: t(action.label),
        destructive: action.destructive,
        disabled: !canRunTableAction(editor, action),
        separated: groupIndex > 0 && index === 0,
        onChoose: choose(() => runTableAction(editor, action)),
      }),
    ),
  );
  tableEntries.push({
    label: t(DELETE_TABLE.label),
    destructive: true,
    separated: true,
    onChoose: choose(() => runTableAction(editor, DELETE_TABLE)),
  });

  const insertEntries: MenuEntry[] = [
    { label: t('editor:toolbar.quote'), icon: <QuoteIcon />, onChoose: choose(() => chain().toggleBlockquote().run()) },
    {
      label: t('editor:toolbar.codeBlock'),
      icon: <CodeBlockIcon />,
      onChoose: choose(() => chain().toggleCodeBlock().run()),
    },
    {
      label: t('editor:slashCommands.callout.title'),
      icon: <CalloutIcon />,
      onChoose: choose(() => chain().toggleCallout({ variant: 'info' }).run()),
    },
    {
      label: t('editor:toolbar.divider'),
      icon: <DividerIcon />,
      onChoose: choose(() => chain().setHorizontalRule().run()),
    },
  ];
  if (onInsertImage !== undefined) {
    insertEntries.push({
      label: t('toolbar.imageEllipsis'),
      icon: <ImageIcon />,
      onChoose: choose(() => fileInput.current?.click()),
    });
  }

  const onFileChosen = (event: TargetedEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    input.value = '';
    if (file === undefined) return;
    try {
      onInsertImage?.(file);
    } catch {
      // A picture that cannot be inserted is skipped.
    }
  };

  const alignmentLabel = t(ALIGNMENT_LABELS[alignment]);
  return (
    <div
      class={`qm-editor-toolbar${compact ? ' is-compact' : ''}`}
      role="toolbar"
      aria-label={t('editor:toolbar.formattingToolbar')}
      ref={bar}
    >
      {compact ? null : (
        <div class="qm-tool-group" data-group="history">
          <ToolButton
            label={t('editor:toolbar.undo')}
            disabled={!editor.can().undo()}
            onClick={() => chain().undo().run()}
          >
            <UndoIcon />
          </ToolButton>
          <ToolButton
            label={t('editor:toolbar.redo')}
            disabled={!editor.can().redo()}
            onClick={() => chain().redo().run()}
          >
            <RedoIcon />
          </ToolButton>
        </div>
      )}
      <div class="qm-tool-group" data-group="marks">
        <ToolButton
          label={t('editor:toolbar.bold')}
          pressed={editor.isActive('bold')}
          onClick={() => chain().toggleBold().run()}
        >
          <BoldIcon />
        </ToolButton>
        <ToolButton
          label={t('editor:toolbar.italic')}
          pressed={editor.isActive('italic')}
          onClick={() => chain().toggleItalic().run()}
        >
          <ItalicIcon />
        </ToolButton>
        <ToolButton
          label={t('editor:toolbar.underline')}
          pressed={editor.isActive('underline')}
          onClick={() => chain().toggleUnderline().run()}
        >
          <UnderlineIcon />
        </ToolButton>
        <ToolButton
          label={t('editor:toolbar.strikethrough')}
          pressed={editor.isActive('strike')}
          onClick={() => chain().toggleStrike().run()}
        >
          <StrikethroughIcon />
        </ToolButton>
        <ToolButton
          label={t('editor:toolbar.inlineCode')}
          pressed={editor.isActive('code')}
          onClick={() => chain().toggleCode().run()}
        >
          <InlineCodeIcon />
        </ToolButton>
      </div>
      <div class="qm-tool-group" data-group="block">
        <select
          class="qm-block-style"
          aria-label={t('editor:toolbar.paragraphStyle')}
          title={t('editor:toolbar.paragraphStyle')}
          value={currentBlockStyle(editor)}
          onChange={(event) => {
            const level = headingLevel(event.currentTarget.value);
            if (level === null) chain().setParagraph().run();
            else chain().setHeading({ level }).run();
          }}
        >
          <option value="paragraph">{t('toolbar.paragraph')}</option>
          <option value="1">{t('editor:toolbar.heading1')}</option>
          <option value="2">{t('editor:toolbar.heading2')}</option>
          <option value="3">{t('editor:toolbar.heading3')}</option>
        </select>
      </div>
      <div class="qm-tool-group" data-group="lists">
        <ToolButton
          label={t('editor:toolbar.bulletList')}
          pressed={editor.isActive('bulletList')}
          onClick={() => chain().toggleBulletList().run()}
        >
          <BulletListIcon />
        </ToolButton>
        <ToolButton
          label={t('editor:toolbar.numberedList')}
          pressed={editor.isActive('orderedList')}
          onClick={() => chain().toggleOrderedList().run()}
        >
          <NumberedListIcon />
        </ToolButton>
        <ToolButton
          label={t('editor:toolbar.checklist')}
          pressed={editor.isActive('taskList')}
          onClick={() => chain().toggleTaskList().run()}
        >
          <TodoIcon size={15} />
        </ToolButton>
        <ToolButton
          label={t('toolbar.alignmentCurrent', { alignment: alignmentLabel })}
          menuOpen={openMenu === 'align'}
          buttonRef={menuButtonRef('align')}
          onClick={() => toggleMenu('align')}
        >
          <AlignIcon align={alignment} />
        </ToolButton>
      </div>
      <div class="qm-tool-group" data-group="colors">
        <ToolButton
          label={t('editor:toolbar.textColor')}
          menuOpen={openMenu === 'textColor'}
          buttonRef={menuButtonRef('textColor')}
          onClick={() => toggleMenu('textColor')}
        >
          <TextColorIcon {...(textColor ? { color: textColor } : {})} />
        </ToolButton>
        <ToolButton
          label={t('editor:toolbar.highlight')}
          menuOpen={openMenu === 'highlight'}
          className={editor.isActive('highlight') ? 'is-active' : undefined}
          buttonRef={menuButtonRef('highlight')}
          onClick={() => toggleMenu('highlight')}
        >
          <HighlightIcon {...(highlightColor ? { color: highlightColor } : {})} />
        </ToolButton>
      </div>
      <div class="qm-tool-group" data-group="insert">
        <ToolButton
          label={inTable ? t('toolbar.tableOptions') : t('editor:toolbar.insertTable')}
          menuOpen={inTable ? openMenu === 'table' : undefined}
          className={inTable ? 'is-active' : undefined}
          buttonRef={menuButtonRef('table')}
          onClick={() =>
            inTable ? toggleMenu('table') : chain().insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run()
          }
        >
          <TableIcon />
        </ToolButton>
        <ToolButton
          label={t('editor:toolbar.insert')}
          menuOpen={openMenu === 'insert'}
          className={
            editor.isActive('blockquote') || editor.isActive('codeBlock') || editor.isActive('callout')
              ? 'is-active'
              : undefined
          }
          buttonRef={menuButtonRef('insert')}
          onClick={() => toggleMenu('insert')}
        >
          <PlusIcon />
        </ToolButton>
        <ToolButton
          label={t('editor:toolbar.link')}
          pressed={editor.isActive('link')}
          onClick={() => {
            editor.commands.focus();
            editLink(editor, (message, offered) => window.prompt(message, offered), t('toolbar.linkUrl'));
          }}
        >
          <LinkIcon />
        </ToolButton>
      </div>
      {onShareClick || onAttachmentsClick ? (
        <div class="qm-tool-group qm-tool-end" data-group="end">
          {onShareClick ? (
            <ToolButton label={t('editor:toolbar.share')} className="qm-tool-wide" onClick={onShareClick}>
              <ShareIcon />
              {compact ? null : <span>{t('editor:toolbar.share')}</span>}
            </ToolButton>
          ) : null}
          {onAttachmentsClick ? (
            <ToolButton
              label={t('attachmentsBar.buttonLabel', { count: attachmentCount })}
              className="qm-tool-wide"
              onClick={onAttachmentsClick}
            >
              <AttachmentIcon />
              {compact ? null : <span>{t('editor:toolbar.attachments')}</span>}
              <span class="qm-badge">{attachmentCount}</span>
            </ToolButton>
          ) : null}
        </div>
      ) : null}
      <input
        ref={fileInput}
        type="file"
        accept="image/*"
        class="qm-hidden-input"
        tabIndex={-1}
        aria-hidden="true"
        onChange={onFileChosen}
      />

      {openMenu === 'align' ? (
        <MenuPopover anchor={anchors.current.align ?? null} label={t('editor:toolbar.alignment')} onClose={closeMenu}>
          <MenuEntries
            entries={ALIGNMENTS.map((value) => ({
              label: t(ALIGNMENT_LABELS[value]),
              checked: value === alignment,
              icon: <AlignIcon align={value} />,
              onChoose: choose(() => chain().setTextAlign(value).run()),
            }))}
          />
        </MenuPopover>
      ) : null}
      {openMenu === 'textColor' ? (
        <MenuPopover
          anchor={anchors.current.textColor ?? null}
          label={t('editor:toolbar.textColor')}
          onClose={closeMenu}
        >
          <Palette
            entries={TEXT_COLORS}
            current={textColor}
            swatch="letter"
            onChoose={(value) =>
              choose(() => (value === null ? chain().unsetColor().run() : chain().setColor(value).run()))()
            }
          />
        </MenuPopover>
      ) : null}
      {openMenu === 'highlight' ? (
        <MenuPopover
          anchor={anchors.current.highlight ?? null}
          label={t('editor:toolbar.highlight')}
          onClose={closeMenu}
        >
          <Palette
            entries={HIGHLIGHT_COLORS}
            current={highlightColor}
            swatch="fill"
            onChoose={(value) =>
              choose(() =>
                value === null ? chain().unsetHighlight().run() : chain().setHighlight({ color: value }).run(),
              )()
            }
          />
        </MenuPopover>
      ) : null}
      {openMenu === 'table' && inTable ? (
        <MenuPopover anchor={anchors.current.table ?? null} label={t('toolbar.tableOptions')} onClose={closeMenu}>
          <MenuEntries entries={tableEntries} />
        </MenuPopover>
      ) : null}
      {openMenu === 'insert' ? (
        <MenuPopover anchor={anchors.current.insert ?? null} label={t('editor:toolbar.insert')} onClose={closeMenu}>
          <MenuEntries entries={insertEntries} />
        </MenuPopover>
      ) : null}
    </div>
  );
}
