import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import { I18nProvider } from './i18n/I18nProvider';
import './styles/app.css';
import { applyTheme, readTheme } from './theme/theme';

applyTheme(readTheme());

const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('Root element not found');

createRoot(rootElement).render(
  <I18nProvider>
    <AppRoot />
  </I18nProvider>,
);
