// The event rows of the miscellaneous family: event_inherited, event_perform, event_user and
// event_perform_object, over the event dispatcher's PerformEvent and PerformEventSafe.
// Owns: nothing; hands its routines to the family's table (Misc_ProvideBuiltin).
// Invariant: an event is performed only for a self that is an instance; a struct self (a
// method called on a struct) performs nothing.
// Main thread only.
#pragma once

// Fills the four event rows of the miscellaneous family.
void EventBuiltins_Provide();
