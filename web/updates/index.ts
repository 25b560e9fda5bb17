// Updates of the application.
export { UpdateNotice } from './UpdateNotice';
