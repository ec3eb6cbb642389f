/* The registers both libmodbus peers serve: holding register i holds 0x1000 + i and
 * input register i holds 0x2000 + i, for i below PeerRegisterCount. */

#include <modbus/modbus.h>

#include <errno.h>
#include <stdio.h>

enum { PeerRegisterCount = 200 };

static modbus_mapping_t* NewPeerMap(void)
{
    modbus_mapping_t* map = modbus_mapping_new(0, 0, PeerRegisterCount, PeerRegisterCount);
    if (map == NULL) {
        fprintf(stderr, "modbus_mapping_new: %s\n", modbus_strerror(errno));
        return NULL;
    }
    for (int i = 0; i < PeerRegisterCount; ++i) {
        map->tab_registers[i] = (uint16_t)(0x1000 + i);
        map->tab_input_registers[i] = (uint16_t)(0x2000 + i);
    }
    return map;
}
