// The workspace's shared drawings: the icon family, the node-type icon and the logo.
export * from './icons/icons';
export { type IconProps } from './icons/icon-frame';
export { nodeTypeIcon } from './icons/node-type-icon';
export { LogoMark, type LogoMarkProps } from './logo/logo-mark';
import './workspace.css';
