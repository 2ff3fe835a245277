import { createApp } from 'vue'
import './styles/main.css'
import App from './components/App.vue'
import MiniWindowApp from './views/MiniWindowApp.vue'
import { install_guards, is_mini_window } from './boot'
import { init_language } from './i18n'
import { apply_theme } from './frame/theme'
import { install_media_session_bridge } from './bridges/media_session'

init_language()
install_guards()

if (is_mini_window(location.search)) {
  apply_theme()
  createApp(MiniWindowApp).mount('#app')
} else {
  install_media_session_bridge()
  createApp(App).mount('#app')
}
