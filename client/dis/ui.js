// Quorvane client — theme, toasts, dialogs, modals, audio player, sign-out, push subscription.
