// The maker's donation page, opened through the desktop shell when there is one.
export const SUPPORT_URL = 'https://boosty.to/korvel'
