// The I/O control codes a "pelmora" device handles itself; every other code reads the control
// result and goes on to the framework.
#pragma once

enum IoControlCode : int {
    kIoWriteRegister = 206,      // in: address, value (16 bits each, native order)
    kIoWriteRegisters = 210,     // in: start address, then the values
    kIoSignalRequest = 310,      // in: JSON text with a "signal_id"
    kIoModeSignalRequest = 320,  // as 310, parsed only when b_mode is not 1
    kIoDocumentText = 801,       // out: the signal document as compact JSON text
    kIoDocumentAddress = 803,    // out: the address of the signal document
};
