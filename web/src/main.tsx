import { render } from 'preact';

import { AppRoot } from '../shell/AppRoot';
import './main.css';

const container = document.getElementById('root');
if (container === null) {
  // The embedded page always has it; without it there is nowhere to show anything.
  throw new Error('The page has no element with id "root".');
}
render(<AppRoot />, container);
