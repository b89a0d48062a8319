import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import { startPlayerEarly } from './app/usePlayerStart';
import { I18nProvider, chooseStartLanguage } from './i18n/I18nProvider';
import { setCurrentLanguage, translate } from './i18n/translate';
import { setUnavailableMessage } from './shell/shell';
import './styles/app.css';
import { applyTheme, readTheme } from './theme/theme';

applyTheme(readTheme());
// The player starts before the first render; its messages are in the page's language already.
setCurrentLanguage(chooseStartLanguage());
setUnavailableMessage(() => translate('shellUnavailable'));
startPlayerEarly();

const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('Root element not found');

createRoot(rootElement).render(
  <I18nProvider>
    <AppRoot />
  </I18nProvider>,
);
