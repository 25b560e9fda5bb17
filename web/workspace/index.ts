import './workspace.css';
export type { WorkspaceShellPorts, WorkspaceViewRepository } from './WorkspaceView';
export { WorkspaceView } from './WorkspaceView';
export type { TreeRowCallbacks } from './tree/TreeRow';
export { TreeRows } from './tree/TreeRows';
export type { Forest, TreeItem, TreeNodeRow } from './tree/tree';
export { buildTree, moveTreeItem, outlineRows } from './tree/tree';
export { rowsSignature } from './tree/rows-signature';
