// Linked into every test program. Windows keeps no lock files for serial ports
// (the system opens a COM port for one program only), so there is nothing to
// redirect here.
