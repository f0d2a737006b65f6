import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { applyTheme, readTheme } from './lib/theme.js'
import './styles/index.css'

// Before anything is drawn: the stored choice, rewritten in its normal form.
applyTheme(readTheme())

createApp(App).use(createPinia()).mount('#app')

// The first frame the user can act on, for start-up measurements.
requestAnimationFrame(() => performance.mark('korvane:interactive'))
