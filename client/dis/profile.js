// Quorvane client — profiles and the quick status menu.
